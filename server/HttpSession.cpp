#include "HttpSession.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ClientAddress.h"
#include "NetStream.h"
#include "WsProtocol.h"
#include "WsHub.h"
#include "WsSession.h"

namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr size_t MaxRequestHeaderBytes = 8 * 1024;
constexpr size_t MaxRequestBufferBytes = 16 * 1024;

// What a request asked for ends up in the log, in double quotes: printable
// ASCII only, no quote of its own, and not much of it.
std::string Loggable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 64)) out += c >= ' ' && c < 127 && c != '"' ? c : '?';
  return "\"" + (text.size() > 64 ? out + "..." : out) + "\"";
}

std::vector<std::string_view> HeaderValues(const http::request<http::empty_body>& request, std::string_view name) {
  std::vector<std::string_view> values;
  const auto [first, last] = request.equal_range(beast::string_view(name.data(), name.size()));
  for (auto it = first; it != last; ++it) values.emplace_back(it->value().data(), it->value().size());
  return values;
}

class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  // One allowance for the TLS handshake and the request together, from the
  // accept on, the wait for admission included: a client that connects and
  // then says too little, or nothing, goes after it.
  THttpSession(TNetStream&& stream, TWsHub& hub, std::string peer, TConnSlot slot)
      : Peer(std::move(peer)), Stream(std::move(stream)), Hub(hub), Slot(std::move(slot)),
        Buffer(MaxRequestBufferBytes), Deadline(SteadyClock::now() + Hub.HandshakeTime()) {
    beast::get_lowest_layer(Stream).expires_at(Deadline);
  }

  void Start() {
    if (Expired()) return;
    Stream.Handshake(TDone([self = shared_from_this()](error_code ec) { self->OnHandshake(ec); }));
  }

private:
  using SteadyClock = std::chrono::steady_clock;

  // The stream's timer ends what is pending when the time is up; a
  // connection whose time ran out while it waited for admission ends here
  // (its socket closes with the session).
  bool Expired() const { return SteadyClock::now() >= Deadline; }
  void Upgrade();
  void OnHandshake(error_code ec);
  void OnRead(error_code ec);
  bool FindClient(bool upgrade);
  void Serve(std::string_view path, bool upgrade);
  void Refuse(http::status status, const std::string& why);
  void Respond(http::status status, const char* type, std::string body);

  const std::string Peer;
  std::string Client;  // who the request is from: the peer, or the client a trusted proxy names
  TNetStream Stream;
  TWsHub& Hub;
  TConnSlot Slot;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::empty_body>> Parser;
  http::request<http::empty_body> Request;
  http::response<http::string_body> Response;
  const SteadyClock::time_point Deadline;
};

// A failed TLS handshake is worth a line: it is how a client with the wrong
// address (ws:// for wss://) or one that rejects our certificate shows up.
void THttpSession::OnHandshake(error_code ec) {
  if (ec) return Hub.Note("tls handshake from " + Peer + " failed: " + ec.message());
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
  const bool upgrade = websocket::is_upgrade(Request) && path == "/ws";
  if (FindClient(upgrade)) Serve(path, upgrade);
}

// Who the request is from, and that address's slot; false when refused.
// Behind a trusted proxy a game connection must name its client: taking the
// proxy's own address would put every player behind it under one limit.
bool THttpSession::FindClient(bool upgrade) {
  const TClientAddress client =
      ClientAddressOf(Peer, HeaderValues(Request, ProxyClientHeader), Hub.Settings.TrustedProxies);
  Client = client.Address;
  const std::string header(ProxyClientHeader);
  if (client.Source == csBadHeader) {
    Refuse(http::status::bad_request, "the proxy's " + header + " header is not one address");
    return false;
  }
  if (client.Source == csNoHeader && upgrade) {
    Refuse(http::status::bad_request, "the proxy sent no " + header + " header");
    return false;
  }
  if (client.Source == csHeader && !Hub.MayConnect(Client)) {
    Refuse(http::status::too_many_requests, "too many new connections from the address");
    return false;
  }
  if (client.Source == csHeader && !Hub.Slots.Place(Slot, Client)) {
    Refuse(http::status::too_many_requests, "too many connections from the address");
    return false;
  }
  return true;
}

void THttpSession::Serve(std::string_view path, bool upgrade) {
  if (upgrade) return Hub.Admit(asGoingOn, [self = shared_from_this()] { self->Upgrade(); });
  if (Request.method() == http::verb::get && path == "/healthz")
    return Respond(http::status::ok, "application/json", Hub.HealthJson());
  Refuse(http::status::not_found, Loggable(std::string(Request.method_string()) + " " + std::string(path)));
}

void THttpSession::Upgrade() {
  if (Hub.Stopping() || Expired()) return;
  // Beast looks only at the key's length; a key that is not what every
  // client sends is not a WebSocket client.
  const auto key = Request.find(http::field::sec_websocket_key);
  if (key != Request.end() && !WsKeyWellFormed(std::string_view(key->value().data(), key->value().size())))
    return Refuse(http::status::bad_request, "Sec-WebSocket-Key is not 16 bytes in Base64");
  AcceptWebSocket(std::move(Stream), Hub, Client, std::move(Slot), Request);
}

void THttpSession::Refuse(http::status status, const std::string& why) {
  Hub.Note("http " + std::to_string(static_cast<int>(status)) + " (" + std::string(http::obsolete_reason(status)) +
           ") from " + Client + ": " + why);
  Respond(status, "text/plain", std::string(http::obsolete_reason(status)) + "\n");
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

void ServeConnection(tcp::socket&& socket, ssl::context* tls, TWsHub& hub, std::string peer, TConnSlot slot) {
  auto session =
      std::make_shared<THttpSession>(TNetStream(std::move(socket), tls), hub, std::move(peer), std::move(slot));
  hub.Admit(asArriving, [session] { session->Start(); });
}
