// The bytes of one connection to the server: plain TCP, or TLS over TCP
// when the server has a certificate. It is one type whichever it carries,
// chosen as the connection is accepted, so that Beast's HTTP and WebSocket
// code is compiled once for both: instantiated for a second stream type it
// more than doubles the time and memory a file takes to compile. For the
// same reason every read and write passes through one plain function, with
// the buffers and the handler in one form, and what TLS needs is compiled
// here alone. The handlers lose their associated executor on the way, which
// changes nothing with everything on one thread. Neither the buffers nor the
// handler cost an allocation on the way (BufferList.h, ErasedHandler.h).
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <cstddef>
#include <optional>
#include <utility>

#include "BufferList.h"
#include "ErasedHandler.h"
#include "ServerAsio.h"

namespace beast = boost::beast;
namespace ssl = asio::ssl;

using TIoDone = TErasedHandler<error_code, size_t>;
using TDone = TErasedHandler<error_code>;

class TNetStream {
public:
  using executor_type = beast::tcp_stream::executor_type;
  using TTlsStream = beast::ssl_stream<beast::tcp_stream>;

  // tls: the server's TLS settings, or none for plain TCP.
  TNetStream(tcp::socket&& socket, ssl::context* tls);
  TNetStream(TNetStream&& other);
  ~TNetStream();

  executor_type get_executor();
  // The TCP stream under it all, with its time limits.
  beast::tcp_stream& next_layer();

  template <class TBuffers, class THandler>
  void async_read_some(const TBuffers& buffers, THandler&& handler) {
    ReadSome(TReadBuffers(buffers), TIoDone(std::forward<THandler>(handler)));
  }
  template <class TBuffers, class THandler>
  void async_write_some(const TBuffers& buffers, THandler&& handler) {
    WriteSome(TWriteBuffers(buffers), TIoDone(std::forward<THandler>(handler)));
  }

  // The TLS handshake as the server; plain TCP has none.
  void Handshake(TDone done);
  // After an answer: TLS says close_notify and waits for the peer's, plain
  // TCP shuts its sending side.
  void EndOutput(TDone done);
  // The end of a WebSocket connection, after the closing handshake.
  void Teardown(beast::role_type role, TDone done);

private:
  using TReadBuffers = TBufferList<asio::mutable_buffer>;
  using TWriteBuffers = TBufferList<asio::const_buffer>;

  void ReadSome(const TReadBuffers& buffers, TIoDone done);
  void WriteSome(const TWriteBuffers& buffers, TIoDone done);

  std::optional<beast::tcp_stream> Plain;
  std::optional<TTlsStream> Tls;
};

// How the WebSocket stream ends its connection after the closing handshake.
template <class THandler>
void async_teardown(beast::role_type role, TNetStream& stream, THandler&& handler) {
  stream.Teardown(role, TDone(std::forward<THandler>(handler)));
}
