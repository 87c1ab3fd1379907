#include "HttpSession.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "NetStream.h"
#include "WsHub.h"
#include "WsSession.h"

namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr size_t MaxRequestHeaderBytes = 8 * 1024;
constexpr size_t MaxRequestBufferBytes = 16 * 1024;

// Request paths end up in the log: printable ASCII only, and not much of it.
std::string LoggablePath(std::string_view path) {
  std::string out;
  for (const char c : path.substr(0, 64)) out += c > ' ' && c < 127 ? c : '?';
  return path.size() > 64 ? out + "..." : out;
}

class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  THttpSession(TNetStream&& stream, TWsHub& hub, std::string address, THandshakeSlot slot)
      : Address(std::move(address)), Stream(std::move(stream)), Hub(hub), Slot(std::move(slot)),
        Buffer(MaxRequestBufferBytes) {}

  void Start() {
    // One allowance for the TLS handshake and the request together: a client
    // that connects and then says too little, or nothing, goes after it.
    beast::get_lowest_layer(Stream).expires_after(Hub.HandshakeTime());
    Stream.Handshake(TDone([self = shared_from_this()](error_code ec) { self->OnHandshake(ec); }));
  }

private:
  void OnHandshake(error_code ec);
  void OnRead(error_code ec);
  void Respond(http::status status, const char* type, std::string body);

  const std::string Address;
  TNetStream Stream;
  TWsHub& Hub;
  THandshakeSlot Slot;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::empty_body>> Parser;
  http::request<http::empty_body> Request;
  http::response<http::string_body> Response;
};

// A failed TLS handshake is worth a line: it is how a client with the wrong
// address (ws:// for wss://) or one that rejects our certificate shows up.
void THttpSession::OnHandshake(error_code ec) {
  if (ec) return Hub.Note("tls handshake from " + Address + " failed: " + ec.message());
  Parser.emplace();
  Parser->header_limit(MaxRequestHeaderBytes);
  http::async_read(Stream, Buffer, *Parser,
                   [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void THttpSession::OnRead(error_code ec) {
  if (ec) return;  // a bad or unfinished request: the socket closes with us
  Request = Parser->release();
  const std::string_view target(Request.target().data(), Request.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  if (websocket::is_upgrade(Request) && path == "/ws") {
    if (Hub.Stopping()) return;
    return AcceptWebSocket(std::move(Stream), Hub, Address, std::move(Slot), Request);
  }
  if (Request.method() == http::verb::get && path == "/healthz")
    return Respond(http::status::ok, "application/json", Hub.HealthJson());
  Hub.Note("http 404 from " + Address + ": " + std::string(Request.method_string()) + " " + LoggablePath(path));
  Respond(http::status::not_found, "text/plain", "Not found\n");
}

// The answer ends the connection; over TLS the close_notify exchange after it
// is still bounded by the deadline set here.
void THttpSession::Respond(http::status status, const char* type, std::string body) {
  Response.result(status);
  Response.version(Request.version());
  Response.set(http::field::server, ServerProgram);
  Response.set(http::field::content_type, type);
  Response.keep_alive(false);
  Response.body() = std::move(body);
  Response.prepare_payload();
  beast::get_lowest_layer(Stream).expires_after(Hub.HandshakeTime());
  http::async_write(Stream, Response, [self = shared_from_this()](error_code ec, size_t) {
    if (!ec) self->Stream.EndOutput(TDone([self](error_code) {}));
  });
}

}  // namespace

void ServeConnection(tcp::socket&& socket, ssl::context* tls, TWsHub& hub, std::string address,
                     THandshakeSlot slot) {
  std::make_shared<THttpSession>(TNetStream(std::move(socket), tls), hub, std::move(address), std::move(slot))
      ->Start();
}
