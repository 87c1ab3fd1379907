// A new connection to the server: the TLS handshake when the server has a
// certificate, then one HTTP request, which is a WebSocket upgrade on /ws,
// the health check, or answered with a refusal. The request is also where a
// trusted proxy names its client. Beast's HTTP code is compiled here.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "ConnSlots.h"

namespace boost::asio::ssl {
class context;
}

class TWsHub;

// Serves the connection once admission comes to it (the TLS handshake and
// the request first, the upgrade in a later turn); tls: the server's TLS settings, or none for plain
// TCP; peer: the TCP peer's address; slot: the connection's, counted against
// the peer, or in the total alone when the peer is a trusted proxy.
void ServeConnection(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context* tls, TWsHub& hub,
                     std::string peer, TConnSlot slot);
