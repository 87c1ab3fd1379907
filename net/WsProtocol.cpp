#include "WsProtocol.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "SafeText.h"

namespace {

constexpr char WsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t WsKeyBytes = 16;

void FillRandom(uint8_t* p, size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) == 1) return;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == n) return;
  std::random_device rd;  // last resort; both sources above failing is not expected
  for (; got < n; ++got) p[got] = static_cast<uint8_t>(rd());
}

std::string Base64(const uint8_t* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                  static_cast<int>(n));
  out.resize(len > 0 ? static_cast<size_t>(len) : 0);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls field(name, value) for every header line after the first (the
// request or status line), the value without the blanks around it.
template <typename TField>
void ForEachField(std::string_view head, TField field) {
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    pos += 2;
    const size_t end = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.npos : end - pos);
    pos = end;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) field(line.substr(0, colon), TrimSpaces(line.substr(colon + 1)));
  }
}

// Whether a comma-separated header value such as "keep-alive, Upgrade"
// holds the token, in any case.
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    if (EqualNoCase(TrimSpaces(value.substr(0, comma)), token)) return true;
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
  }
  return false;
}

TWsHeadCut CutHead(std::string_view received, size_t limit, size_t& headerEnd) {
  // Frames that follow the header in the same read do not count against the
  // header's limit.
  const size_t blank = received.find("\r\n\r\n");
  if (blank != std::string_view::npos && blank + 4 <= limit) {
    headerEnd = blank + 4;
    return whDone;
  }
  if (blank != std::string_view::npos || received.size() > limit) return whTooLong;
  return whNeedMore;
}

// The payload length of the frame at the front of data, and the size of its
// header without a masking key (2, 4 or 10 bytes); false while they have not
// all arrived.
bool ReadLength(std::string_view data, size_t& length, size_t& header) {
  if (data.size() < 2) return false;
  length = static_cast<uint8_t>(data[1]) & 0x7F;
  header = 2;
  if (length < 126) return true;
  header = length == 126 ? 4 : 10;
  if (data.size() < header) return false;
  length = 0;
  for (size_t i = 2; i < header; ++i) length = length << 8 | static_cast<uint8_t>(data[i]);
  return true;
}

// The reasons a server gives most often, in the user's words.
std::string CloseCodeSentence(int code) {
  switch (code) {
    case 1001: return "The server is shutting down or restarting.";
    case 1008: return "The server refused what this program sent.";
    case 1009: return "The server refused a message as too long.";
    case 1011: return "The server ran into an error.";
    default: return "The server closed the connection.";
  }
}

}  // namespace

std::string WsNewKey() {
  uint8_t raw[WsKeyBytes];
  FillRandom(raw, sizeof raw);
  return Base64(raw, sizeof raw);
}

// Decoded and written again, a well-formed key comes back unchanged: that
// rules out other lengths, other characters, blanks and stray bits in the
// last character alike.
bool WsKeyWellFormed(std::string_view key) {
  constexpr size_t KeyChars = 4 * ((WsKeyBytes + 2) / 3);
  if (key.size() != KeyChars) return false;
  uint8_t raw[3 * KeyChars / 4];
  if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size())) < 0)
    return false;
  return Base64(raw, WsKeyBytes) == key;
}

std::string WsAcceptKey(std::string_view key) {
  std::string input(key);
  input += WsGuid;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_Digest(input.data(), input.size(), md, &mdLen, EVP_sha1(), nullptr) != 1) return "";
  return Base64(md, mdLen);
}

std::string WsUpgradeRequest(const std::string& host, int32_t port, const std::string& path,
                             bool secure, std::string_view key) {
  const bool defaultPort = secure ? port == 443 : port == 80;
  const std::string hostHeader = defaultPort ? host : host + ":" + std::to_string(port);
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
  req += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  req += key;
  req += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return req;
}

// The status line must announce the switch, and the headers must show that
// the peer really speaks WebSocket to us: an "Upgrade: websocket" header and
// the accept value that belongs to our key (every copy of it, if repeated).
bool WsUpgradeAccepted(std::string_view head, std::string_view key) {
  if (head.substr(0, 12) != "HTTP/1.1 101") return false;
  const std::string expected = WsAcceptKey(key);
  bool upgrade = false, acceptSeen = false, acceptOk = true;
  ForEachField(head, [&](std::string_view name, std::string_view value) {
    if (EqualNoCase(name, "Upgrade")) {
      upgrade = upgrade || EqualNoCase(value, "websocket");
    } else if (EqualNoCase(name, "Sec-WebSocket-Accept")) {
      acceptSeen = true;
      acceptOk = acceptOk && value == expected;
    }
  });
  return upgrade && acceptSeen && acceptOk;
}

TWsHeadCut WsCutResponseHead(std::string_view received, size_t& headerEnd) {
  return CutHead(received, WsMaxResponseHeader, headerEnd);
}

std::string WsResponseStatus(std::string_view head) {
  constexpr size_t QuotedStatusChars = 80;
  return CleanServerText(head.substr(0, head.find('\r')), QuotedStatusChars);
}

TWsCut WsCutFrame(std::string_view data, int32_t& opcode, std::string_view& payload,
                  size_t& used) {
  if (data.size() < 2) return wcNeedMore;
  const auto b1 = static_cast<uint8_t>(data[1]);
  if (b1 & 0x80) return wcBad;
  if ((b1 & 0x7F) == 127) return wcTooLong;
  const int32_t op = data[0] & 0x0F;  // FIN and the reserved bits are not looked at
  // Known before the payload has arrived, so that a server cannot make us
  // wait for a 65,535-byte control frame.
  if (op >= woClose && (b1 & 0x7F) > WsMaxControlPayload) return wcBad;
  size_t length = 0, header = 0;
  if (!ReadLength(data, length, header) || data.size() - header < length) return wcNeedMore;
  opcode = op;
  payload = data.substr(header, length);
  used = header + length;
  return wcFrame;
}

size_t WsReadFrames(std::string_view data, TWsFrameSink& sink) {
  size_t pos = 0;
  for (;;) {
    int32_t opcode = 0;
    std::string_view payload;
    size_t used = 0;
    const TWsCut cut = WsCutFrame(data.substr(pos), opcode, payload, used);
    if (cut == wcNeedMore) return pos;
    if (cut != wcFrame) {
      sink.Refuse(cut);
      return pos;
    }
    pos += used;
    if (opcode == woContinuation || opcode == woText) {
      if (!sink.Text(payload)) return pos;  // fragments are not joined: each frame is a line
    } else if (opcode == woClose) {
      sink.Close(payload);
      return pos;
    } else if (opcode == woPing) {
      if (!sink.Ping(payload)) return pos;
    }
  }
}

std::string WsClientFrame(int32_t opcode, std::string_view payload) {
  char head[WsMaxFrameHeader];
  const size_t headSize = WsFrameHeader(opcode, payload.size(), head);
  head[1] = static_cast<char>(head[1] | 0x80);  // the mask bit: a client masks every frame
  TWsMask mask;
  FillRandom(mask.data(), mask.size());
  std::string frame;
  frame.reserve(headSize + mask.size() + payload.size());
  frame.append(head, headSize);
  frame.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  const size_t start = frame.size();
  frame.append(payload);
  WsMask(std::span(frame).subspan(start), mask);
  return frame;
}

size_t WsFrameHeader(int32_t opcode, size_t payloadSize, std::span<char, WsMaxFrameHeader> out) {
  out[0] = static_cast<char>(0x80 | (opcode & 0x0F));
  if (payloadSize < 126) {
    out[1] = static_cast<char>(payloadSize);
    return 2;
  }
  const size_t lengthBytes = payloadSize <= 0xFFFF ? 2 : 8;
  out[1] = static_cast<char>(lengthBytes == 2 ? 126 : 127);
  for (size_t i = 0; i < lengthBytes; ++i)
    out[2 + i] = static_cast<char>((payloadSize >> (8 * (lengthBytes - 1 - i))) & 0xFF);
  return 2 + lengthBytes;
}

void WsMask(std::span<char> bytes, const TWsMask& mask) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ mask[i % mask.size()]);
}

std::string WsCloseReason(std::string_view payload) {
  // A close payload is a two-byte status code, optionally followed by a reason.
  const int code = payload.size() >= 2
                       ? static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1])
                       : 0;
  const std::string said = payload.size() > 2 ? TrimBlanks(CleanServerText(payload.substr(2), 123)) : "";
  if (said.empty()) return CloseCodeSentence(code);
  std::string sentence = "The server closed the connection: " + said;
  const char last = sentence.back();
  if (last != '.' && last != '!' && last != '?') sentence += '.';
  return sentence;
}

TWsHeadCut WsCutRequestHead(std::string_view received, size_t limit, size_t& headerEnd) {
  return CutHead(received, limit, headerEnd);
}

std::string_view WsRequestKey(std::string_view head) {
  const std::string_view requestLine = head.substr(0, head.find("\r\n"));
  if (!requestLine.starts_with("GET ") || !requestLine.ends_with(" HTTP/1.1")) return {};
  bool upgrade = false, connection = false, version = false;
  int32_t keys = 0;
  std::string_view key;
  ForEachField(head, [&](std::string_view name, std::string_view value) {
    if (EqualNoCase(name, "Upgrade")) {
      upgrade = upgrade || EqualNoCase(value, "websocket");
    } else if (EqualNoCase(name, "Connection")) {
      connection = connection || HasToken(value, "upgrade");
    } else if (EqualNoCase(name, "Sec-WebSocket-Version")) {
      version = value == "13";
    } else if (EqualNoCase(name, "Sec-WebSocket-Key")) {
      key = value;
      ++keys;
    }
  });
  return upgrade && connection && version && keys == 1 && WsKeyWellFormed(key) ? key : std::string_view();
}

std::string WsAcceptResponse(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         WsAcceptKey(key) + "\r\n\r\n";
}

TWsCut WsCutClientFrame(std::string_view data, size_t maxPayload, TWsClientFrame& frame) {
  if (data.size() < 2) return wcNeedMore;
  const auto b1 = static_cast<uint8_t>(data[1]);
  const int32_t op = data[0] & 0x0F;
  if (!(b1 & 0x80) || (op >= woClose && (b1 & 0x7F) > WsMaxControlPayload)) return wcBad;
  size_t length = 0, header = 0;
  if (!ReadLength(data, length, header)) return wcNeedMore;
  if (length > maxPayload) return wcTooLong;
  header += frame.Mask.size();
  if (data.size() < header || data.size() - header < length) return wcNeedMore;
  frame.Opcode = op;
  frame.HeaderSize = header;
  frame.PayloadSize = length;
  std::memcpy(frame.Mask.data(), data.data() + header - frame.Mask.size(), frame.Mask.size());
  return wcFrame;
}
