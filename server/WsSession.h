// One WebSocket connection of the server: one read always pending, one
// write in flight and a queue behind it, lines up to the hub's logic and
// back. All of Beast's WebSocket code is compiled here.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <string>

#include "ConnSlots.h"
#include "NetStream.h"

class TWsHub;

// Upgrades the connection that sent this request to a WebSocket, which the
// hub and its logic then know until it ends; address: the client's, which
// the logic's limits count; slot: held until the socket is closed.
void AcceptWebSocket(TNetStream&& stream, TWsHub& hub, std::string address, TConnSlot slot,
                     const beast::http::request<beast::http::empty_body>& request);
