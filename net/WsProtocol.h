// The WebSocket protocol as the client side of the link speaks it, free of
// sockets and threads: the opening handshake, the frames both ways and the
// reading of a close frame; and the few pieces a plain server needs to answer
// such a client. Public so that each piece can be checked alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A fresh Sec-WebSocket-Key: 16 random bytes in Base64.
std::string WsNewKey();

// Whether a Sec-WebSocket-Key is what the opening request must carry: 16
// bytes in Base64, exactly as an encoder writes them (24 characters, "=="
// at the end). The server's check of a client's request.
bool WsKeyWellFormed(std::string_view key);

// Sec-WebSocket-Accept the server must answer for our Sec-WebSocket-Key.
std::string WsAcceptKey(std::string_view key);

// The opening request, sent as one write. The Host header leaves the port out
// only when it is the scheme's default (80 plain, 443 with TLS).
std::string WsUpgradeRequest(const std::string& host, int32_t port, const std::string& path,
                             bool secure, std::string_view key);

// The response header (through its blank line) switches to WebSocket for our
// key: status 101, "Upgrade: websocket" and the accept value of the key in
// every copy of that header.
bool WsUpgradeAccepted(std::string_view head, std::string_view key);

// The longest response header, blank line included, that the server may send.
inline constexpr size_t WsMaxResponseHeader = 8192;

enum TWsHeadCut : int32_t { whNeedMore, whDone, whTooLong };

// Looks for the end of the response header in what has arrived so far (the
// bytes after it are the first frames). On whDone, headerEnd is the size of
// the header through its blank line. whTooLong once the header is known to
// pass WsMaxResponseHeader: the peer is not the game server.
TWsHeadCut WsCutResponseHead(std::string_view received, size_t& headerEnd);

// The start of a refusing response's status line, safe to show the user.
std::string WsResponseStatus(std::string_view head);
// Control frames (close, ping, pong) carry at most this many payload bytes.
inline constexpr size_t WsMaxControlPayload = 125;

enum TWsOpcode : int32_t {
  woContinuation = 0,
  woText = 1,
  woClose = 8,
  woPing = 9,
  woPong = 10,
};

enum TWsCut : int32_t { wcNeedMore, wcFrame, wcBad, wcTooLong };

// Looks at the front of the bytes received from the server. On wcFrame,
// opcode and payload (a view into data) describe the first frame and used is
// its size in bytes. A server must neither mask its frames nor send a control
// frame with more than 125 bytes (wcBad), and only the 7- and 16-bit length
// forms are accepted (wcTooLong for the 64-bit one).
TWsCut WsCutFrame(std::string_view data, int32_t& opcode, std::string_view& payload,
                  size_t& used);

// What the link makes of the frames it reads.
class TWsFrameSink {
public:
  virtual ~TWsFrameSink() = default;
  // A text or continuation frame: one line. False stops the reading.
  virtual bool Text(std::string_view payload) = 0;
  // A ping, to be answered with a pong of this payload. False stops the reading.
  virtual bool Ping(std::string_view payload) = 0;
  // A close frame: the connection ends; its payload as WsCloseReason reads it.
  virtual void Close(std::string_view payload) = 0;
  // A frame the link refuses (wcBad or wcTooLong): the connection ends.
  virtual void Refuse(TWsCut cut) = 0;
};

// Hands the whole frames at the front of data to sink, in order, until data
// ends within a frame, the sink says stop, or a close or refused frame ends
// the connection. Pongs and frames of other opcodes are passed over. The
// bytes of the frames read: whatever is left is the start of a frame that
// has not fully arrived, never longer than the longest frame accepted.
size_t WsReadFrames(std::string_view data, TWsFrameSink& sink);

// A client frame: FIN set, never fragmented, masked with a fresh key.
std::string WsClientFrame(int32_t opcode, std::string_view payload);

// The header of an unmasked frame with FIN set, as a server sends it, for a
// payload of this many bytes: written to out, its size returned (2, 4 or 10
// bytes, the shortest form that holds the length).
inline constexpr size_t WsMaxFrameHeader = 10;
size_t WsFrameHeader(int32_t opcode, size_t payloadSize, std::span<char, WsMaxFrameHeader> out);

// XORs the bytes with a masking key, the first byte with its first byte:
// masks a payload, and unmasks it again.
using TWsMask = std::array<uint8_t, 4>;
void WsMask(std::span<char> bytes, const TWsMask& mask);

// What the user reads when the server closes the connection with this close
// frame payload: the server's own reason when it gave one, else a sentence for
// the status code.
std::string WsCloseReason(std::string_view payload);

// ---- The server's side

// Looks for the end of a client's opening request in what has arrived so far,
// as WsCutResponseHead does for the answer, with limit in place of
// WsMaxResponseHeader.
TWsHeadCut WsCutRequestHead(std::string_view received, size_t limit, size_t& headerEnd);

// The Sec-WebSocket-Key of an opening request (its header through the blank
// line) that asks for a WebSocket: a GET over HTTP/1.1 with "Upgrade:
// websocket", "upgrade" among the tokens of its Connection header, version 13
// and one well-formed key. Empty for any other request.
std::string_view WsRequestKey(std::string_view head);

// The response that switches to WebSocket for a request with this key.
std::string WsAcceptResponse(std::string_view key);

// A frame from a client: HeaderSize bytes, the masking key the last four of
// them, then PayloadSize bytes masked with it.
struct TWsClientFrame {
  int32_t Opcode = 0;
  size_t HeaderSize = 0;
  size_t PayloadSize = 0;
  TWsMask Mask{};
};

// Looks at the front of the bytes received from a client. On wcFrame, frame
// describes the first frame, which has fully arrived. A client must mask
// every frame and send no control frame over 125 bytes (wcBad); a payload
// over maxPayload is wcTooLong as soon as the header says so. FIN and the
// reserved bits are not looked at.
TWsCut WsCutClientFrame(std::string_view data, size_t maxPayload, TWsClientFrame& frame);
