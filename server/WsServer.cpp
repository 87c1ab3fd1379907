// The network side's front: the listening socket and its accept loop, the
// TLS settings and the signals that stop the server. Everything runs on the
// one thread inside TWsServer::Run. A connection starts in ServeConnection
// (HttpSession.cpp), which after the TLS handshake, when the server has a
// certificate, reads one request and answers it or hands the stream on as a
// WebSocket session (WsSession.cpp); the TWsHub owns the room logic and the
// open sessions.
#include "WsServer.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "ClientAddress.h"
#include "ClusterNode.h"
#include "RedisLink.h"
#include "RedisUrl.h"
#include "HttpSession.h"
#include "ServerAsio.h"
#include "TlsSetup.h"
#include "WsHub.h"

namespace {

namespace ssl = asio::ssl;
using namespace std::chrono_literals;

// Accepting pauses this long while the server holds all the connections it
// may, or after a failed accept (out of descriptors, say): the connection
// waits in the kernel's queue meanwhile, and trying again at once would only
// fail again, in a loop.
constexpr auto AcceptRetryDelay = 100ms;
// Descriptors kept back from connections for everything else the process
// opens: the database with its journal files, the log, the listener, the
// event loop's own, the TLS files at start.
constexpr int64_t ReservedFiles = 64;
// The kernel's send buffer per connection, fixed: left to itself it grows to
// megabytes for a peer that does not read, outside the unsent-output limit
// we keep ourselves. Game lines are small; this holds a long replay.
constexpr int SendBufferBytes = 64 * 1024;

std::string AddressOf(const tcp::socket& socket) {
  error_code ec;
  const asio::ip::address a = socket.remote_endpoint(ec).address();
  if (ec) return "?";
  return CanonicalAddress(a.to_string()).value_or("?");
}

// The connections the server may hold at once under its open-file limit.
int32_t ConnectionCap() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  const int64_t limit = files.rlim_cur == RLIM_INFINITY ? INT32_MAX : static_cast<int64_t>(files.rlim_cur);
  return static_cast<int32_t>(std::clamp<int64_t>(limit - ReservedFiles, 0, INT32_MAX));
}

}  // namespace

struct TWsServer::TImpl {
  TImpl(const TServerSettings& settings, TLog log, TRoomKeeper* store)
      : Redis(MakeRedis(settings, log)), Cluster(MakeCluster(settings, log, store)),
        Hub(Ioc, settings, ConnectionCap(), log, store, Cluster.get()), Acceptor(Ioc), Signals(Ioc, SIGINT, SIGTERM),
        RetryTimer(Ioc) {
    // Registered before anyone learns the port, so that an early SIGTERM
    // still ends the server cleanly.
    Signals.async_wait([this](error_code ec, int) {
      if (!ec) Shutdown();
    });
  }

  bool Listen(std::string& error);
  void AcceptNext();
  void PauseAccepting();
  void OnAccept(error_code ec, tcp::socket socket);
  static std::unique_ptr<TRedisLink> MakeRedis(const TServerSettings& s, const TLog& log) {
    return s.ClusterUrl.empty() ? nullptr : std::make_unique<TRedisLink>(log);
  }
  std::unique_ptr<TClusterNode> MakeCluster(const TServerSettings& s, const TLog& log, TRoomKeeper* store) {
    if (!Redis || !store) return nullptr;
    return std::make_unique<TClusterNode>(s.NodeName, *Redis, *store, log);
  }
  // Other nodes' words come from the link's threads, to be handled here.
  bool OpenRedis(std::string& error) {
    const auto post = [this](std::function<void()> job) {
      asio::post(Ioc, [this, job = std::move(job)] {
        job();
        Hub.LogicCalled();
      });
    };
    // A password on the command line would be there for every user of the
    // machine to read: it may come from the environment instead.
    std::string url = Hub.Settings.ClusterUrl;
    if (const char* password = std::getenv(RedisPasswordVariable); password && *password)
      url = RedisUrlWithPassword(url, password);
    if (Redis->Open(url, post, error)) return true;
    error = "cannot reach the cluster's Redis: " + error;
    return false;
  }

  void Shutdown() {
    error_code ignored;
    Acceptor.close(ignored);
    RetryTimer.cancel();
    Hub.Stop();
  }

  asio::io_context Ioc{1};
  std::unique_ptr<TRedisLink> Redis;  // one node of several: the Redis they share
  std::unique_ptr<TClusterNode> Cluster;
  TWsHub Hub;
  std::optional<ssl::context> Tls;  // none: plain TCP
  tcp::acceptor Acceptor;
  asio::signal_set Signals;
  asio::steady_timer RetryTimer;
};

bool TWsServer::TImpl::Listen(std::string& error) {
  const TServerSettings& s = Hub.Settings;
  if (Hub.Slots.Cap() < 1) {
    error = "the open-file limit leaves no descriptors for connections: raise it (ulimit -n) above " +
            std::to_string(ReservedFiles);
    return false;
  }
  // Before the port is taken: a server that cannot serve TLS must not look
  // as if it were there.
  if (!s.TlsCertPath.empty()) {
    Tls.emplace(ssl::context::tls_server);
    if (!LoadTls(*Tls, s, error)) return false;
    if (const std::string warning = KeyExposure(s.TlsKeyPath); !warning.empty()) Hub.Note(warning);
  }
  const std::string where = s.ListenHost + ":" + std::to_string(s.ListenPort);
  error_code ec;
  tcp::resolver resolver(Ioc);
  const auto found = resolver.resolve(s.ListenHost, std::to_string(s.ListenPort),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    error = "cannot listen on " + where + ": " + (ec ? ec.message() : "no such address");
    return false;
  }
  const tcp::endpoint endpoint = found.begin()->endpoint();
  Acceptor.open(endpoint.protocol(), ec);
  // A restarted server takes its port back while old connections linger.
  if (!ec) Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) Acceptor.bind(endpoint, ec);
  if (!ec) Acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + where + ": " + ec.message();
    return false;
  }
  if (Redis && !OpenRedis(error)) return false;
  AcceptNext();
  Hub.Start();
  Hub.Note("up to " + std::to_string(Hub.Slots.Cap()) + " connections at once (" + std::to_string(ReservedFiles) +
           " descriptors of the open-file limit kept back)");
  return true;
}

void TWsServer::TImpl::AcceptNext() {
  if (Hub.Slots.Full()) return PauseAccepting();
  Acceptor.async_accept(Ioc, [this](error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void TWsServer::TImpl::PauseAccepting() {
  RetryTimer.expires_after(AcceptRetryDelay);
  RetryTimer.async_wait([this](error_code waitError) {
    if (!waitError) AcceptNext();
  });
}

void TWsServer::TImpl::OnAccept(error_code ec, tcp::socket socket) {
  if (!Acceptor.is_open()) return;
  if (ec) {
    Hub.Note("accept failed: " + ec.message() + "; pausing");
    return PauseAccepting();
  }
  // Protocol lines are small and each one matters at once: no Nagle delay.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(SendBufferBytes), ignored);
  const std::string address = AddressOf(socket);
  // A trusted proxy's connections are its clients': they count against the
  // client's address once the request names it. Until then only the total
  // bounds them, and the handshake time: a proxy passes a connection on
  // only when it has its client's whole request, so that is short.
  const bool proxied = IsTrustedProxy(address, Hub.Settings.TrustedProxies);
  std::optional<TConnSlot> slot;
  if (proxied || Hub.MayConnect(address)) slot = Hub.Slots.Take(proxied ? "" : address);
  if (!slot) {
    socket.close(ignored);
    return AcceptNext();
  }
  ServeConnection(std::move(socket), Tls ? &*Tls : nullptr, Hub, address, std::move(*slot));
  AcceptNext();
}

TWsServer::TWsServer(const TServerSettings& settings, TLog log, TRoomKeeper* store)
    : F(std::make_unique<TImpl>(settings, std::move(log), store)) {}

TWsServer::~TWsServer() = default;

bool TWsServer::Listen(std::string& error) { return F->Listen(error); }

int32_t TWsServer::Port() const {
  error_code ec;
  return F->Acceptor.local_endpoint(ec).port();
}

void TWsServer::Run() {
  F->Ioc.run();
  F->Hub.FlushLog();
}
