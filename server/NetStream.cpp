/*
 * Forwards each operation to Tls or Plain, whichever one the constructor filled, so that callers
 * need not know which they have.
 */
#include "NetStream.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

TNetStream::TNetStream(tcp::socket&& socket, ssl::context* tls) {
  if (tls)
    Tls.emplace(std::move(socket), *tls);
  else
    Plain.emplace(std::move(socket));
}

TNetStream::TNetStream(TNetStream&& other) = default;

TNetStream::~TNetStream() = default;

TNetStream::executor_type TNetStream::get_executor() { return next_layer().get_executor(); }

// Both kinds rest on a TCP stream of the same type, so a time limit set here covers TLS handshakes
// and shutdowns too.
beast::tcp_stream& TNetStream::next_layer() { return Tls ? Tls->next_layer() : *Plain; }

void TNetStream::ReadSome(const TReadBuffers& buffers, TIoDone done) {
  if (Tls)
    Tls->async_read_some(buffers, std::move(done));
  else
    Plain->async_read_some(buffers, std::move(done));
}

void TNetStream::WriteSome(const TWriteBuffers& buffers, TIoDone done) {
  if (Tls)
    Tls->async_write_some(buffers, std::move(done));
  else
    Plain->async_write_some(buffers, std::move(done));
}

void TNetStream::Handshake(TDone done) {
  if (Tls) return Tls->async_handshake(ssl::stream_base::server, std::move(done));
  // Posted, not called directly, so that done never runs before Handshake returns, as with TLS.
  asio::post(Plain->get_executor(), [done = std::move(done)]() mutable { done(error_code()); });
}

void TNetStream::EndOutput(TDone done) {
  if (Tls) return Tls->async_shutdown(std::move(done));
  error_code ec;
  Plain->socket().shutdown(tcp::socket::shutdown_send, ec);
  // The shutdown's result is already known, but done still gets it in a later turn.
  asio::post(Plain->get_executor(), [done = std::move(done), ec]() mutable { done(ec); });
}

void TNetStream::Teardown(beast::role_type role, TDone done) {
  // Only the plain TCP teardown depends on the role.
  if (Tls) return Tls->async_shutdown(std::move(done));
  beast::websocket::async_teardown(role, Plain->socket(), std::move(done));
}

