// The players' and the attackers' WebSocket connections.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <functional>

#include "LoadAsio.h"

namespace beast = boost::beast;
namespace websocket = beast::websocket;

using TLoadSocket = websocket::stream<beast::tcp_stream>;

// Their TCP and WebSocket handshakes get this long.
constexpr auto HandshakeTimeout = std::chrono::seconds(10);

// The upgrade to a WebSocket on a connected socket, with the handshake's own
// time limit and no idle limit or pings of ours: the server's pings are
// answered by Beast, and a silent server is what the run measures.
void StartHandshake(TLoadSocket& ws, std::function<void(error_code)> done);
