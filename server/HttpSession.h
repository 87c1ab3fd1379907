// A new connection to the server: the TLS handshake when the server has a
// certificate, then one HTTP request, which is a WebSocket upgrade on /ws,
// the health check, or answered with a 404. Beast's HTTP code is compiled
// here.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "HandshakeSlots.h"

namespace boost::asio::ssl {
class context;
}

class TWsHub;

// Serves the connection; tls: the server's TLS settings, or none for plain
// TCP.
void ServeConnection(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context* tls, TWsHub& hub,
                     std::string address, THandshakeSlot slot);
