// The server's side of the WebSocket wire, free of sockets: a client's
// opening request read and answered, its masked frames cut, and the
// unmasked frames a server writes, each checked against the client's own
// side of the protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WsProtocol.h"

namespace {

constexpr char Key[] = "dGhlIHNhbXBsZSBub25jZQ==";

// Bytes that differ from their neighbours, so that a mask applied from the
// wrong byte or a payload cut in the wrong place shows.
std::string Varied(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

TEST(WsServerSide, RequestKeyOnlyOfAnUpgradeToWebSocket) {
  const std::string upgrade = "Upgrade: websocket\r\n", connection = "Connection: Upgrade\r\n",
                    version = "Sec-WebSocket-Version: 13\r\n", key = std::string("Sec-WebSocket-Key: ") + Key + "\r\n";
  const std::string get = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n";
  const struct {
    std::string Head;
    bool Accepted;
  } cases[] = {
      {WsUpgradeRequest("127.0.0.1", 8765, "/ws", false, Key), true},  // as our own client asks
      {get + "upgrade:WebSocket\r\nconnection: keep-alive, Upgrade\r\nsec-websocket-version: 13\r\n"
             "sec-websocket-key:  " + Key + " \r\n\r\n", true},
      {"POST /ws HTTP/1.1\r\n" + upgrade + connection + version + key + "\r\n", false},
      {"GET /ws HTTP/1.0\r\n" + upgrade + connection + version + key + "\r\n", false},
      {get + connection + version + key + "\r\n", false},
      {get + "Upgrade: h2c\r\n" + connection + version + key + "\r\n", false},
      {get + upgrade + "Connection: keep-alive\r\n" + version + key + "\r\n", false},
      {get + upgrade + "Connection: keep-alive, Upgraded\r\n" + version + key + "\r\n", false},
      {get + upgrade + connection + "Sec-WebSocket-Version: 8\r\n" + key + "\r\n", false},
      {get + upgrade + connection + version + "\r\n", false},
      {get + upgrade + connection + version + "Sec-WebSocket-Key: abc\r\n\r\n", false},
      {get + upgrade + connection + version + key + key + "\r\n", false},
      {"hello\r\n\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WsRequestKey(c.Head), c.Accepted ? Key : "") << c.Head;
}

TEST(WsServerSide, AcceptResponseIsWhatTheClientChecksFor) {
  const std::string response = WsAcceptResponse(Key);
  EXPECT_TRUE(WsUpgradeAccepted(response, Key)) << response;
  EXPECT_NE(response.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << response;
  size_t end = 0;
  ASSERT_EQ(WsCutResponseHead(response, end), whDone);
  EXPECT_EQ(end, response.size());
}

TEST(WsServerSide, CutRequestHeadWithinItsLimit) {
  const std::string head = WsUpgradeRequest("127.0.0.1", 8765, "/ws", false, Key);
  const struct {
    std::string Received;
    size_t Limit;
    TWsHeadCut Cut;
    size_t End;
  } cases[] = {
      {head.substr(0, head.size() - 1), 1024, whNeedMore, 0},
      {head + "\x81\x85", 1024, whDone, head.size()},  // a frame sent along does not count
      {head, head.size(), whDone, head.size()},
      {head, head.size() - 1, whTooLong, 0},
      {std::string(65, 'x'), 64, whTooLong, 0},
  };
  for (const auto& c : cases) {
    size_t end = 0;
    EXPECT_EQ(WsCutRequestHead(c.Received, c.Limit, end), c.Cut) << c.Received.size() << " of " << c.Limit;
    EXPECT_EQ(end, c.End);
  }
}

// What our client writes comes out whole, unmasked, at each length form;
// before its last byte it is not a frame yet, and a limit below its length
// refuses it from the header alone.
TEST(WsServerSide, ClientFramesCutAndUnmaskedAtEveryLengthForm) {
  for (const size_t n : {size_t{0}, size_t{1}, size_t{125}, size_t{126}, size_t{1000}, size_t{65535}, size_t{65536}}) {
    const std::string payload = Varied(n);
    const std::string frame = WsClientFrame(woText, payload);
    TWsClientFrame f;
    for (size_t cut = 0; cut < frame.size(); ++cut)
      ASSERT_EQ(WsCutClientFrame(std::string_view(frame).substr(0, cut), n, f), wcNeedMore) << n << " cut at " << cut;
    ASSERT_EQ(WsCutClientFrame(frame + WsClientFrame(woPing, "next"), n, f), wcFrame) << n;
    EXPECT_EQ(f.Opcode, woText);
    EXPECT_EQ(f.HeaderSize + f.PayloadSize, frame.size());
    std::string unmasked = frame.substr(f.HeaderSize);
    WsMask(unmasked, f.Mask);
    EXPECT_EQ(unmasked, payload) << n;
    if (n > 0) {
      EXPECT_EQ(WsCutClientFrame(std::string_view(frame).substr(0, 14), n - 1, f), wcTooLong) << n;
    }
  }
}

TEST(WsServerSide, ClientFramesMustBeMaskedAndControlFramesShort) {
  const struct {
    std::vector<int> Bytes;
    TWsCut Cut;
  } cases[] = {
      {{0x81, 0x05}, wcBad},                   // not masked
      {{0x81, 0x7E, 0, 200}, wcBad},           // not masked, 16-bit form
      {{0x89, 0xFE}, wcBad},                   // a ping longer than 125
      {{0x88, 0xFF}, wcBad},                   // a close in the 64-bit form
      {{0x89, 0xFD}, wcNeedMore},              // a ping of 125
      {{0x82, 0xFE, 0x10, 0x00}, wcNeedMore},  // a binary frame may be long
      {{0x81, 0xFE, 0x10, 0x01}, wcTooLong},   // 4097 bytes over a limit of 4096
      {{0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, wcTooLong},
  };
  for (const auto& c : cases) {
    const std::string bytes(c.Bytes.begin(), c.Bytes.end());
    TWsClientFrame f;
    EXPECT_EQ(WsCutClientFrame(bytes, 4096, f), c.Cut) << testing::PrintToString(bytes);
  }
}

// The header a server writes is read back by our client at each length
// form, and is always at least four bytes shorter than a client's for the
// same payload: a server may write it over the client's header and answer
// from the same buffer.
TEST(WsServerSide, FrameHeaderReadsBackAndFitsInTheClientsPlace) {
  for (const size_t n : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}}) {
    const std::string payload = Varied(n);
    char head[WsMaxFrameHeader];
    const size_t headSize = WsFrameHeader(woText, n, head);
    const std::string frame = std::string(head, headSize) + payload;
    int32_t opcode = -1;
    std::string_view read;
    size_t used = 0;
    ASSERT_EQ(WsCutFrame(frame, opcode, read, used), wcFrame) << n;
    EXPECT_EQ(opcode, woText);
    EXPECT_EQ(read, payload);
    EXPECT_EQ(used, frame.size());
    TWsClientFrame f;
    ASSERT_EQ(WsCutClientFrame(WsClientFrame(woText, payload), n, f), wcFrame);
    EXPECT_EQ(headSize + 4, f.HeaderSize) << n;
  }
  char head[WsMaxFrameHeader];
  ASSERT_EQ(WsFrameHeader(woPong, 65536, head), 10u);
  EXPECT_EQ(std::string(head, 10), std::string("\x8A\x7F\0\0\0\0\0\x01\0\0", 10));
}

TEST(WsServerSide, MaskOfTheStandardExample) {
  std::string hello = "Hello";
  WsMask(hello, {0x37, 0xFA, 0x21, 0x3D});
  EXPECT_EQ(hello, "\x7F\x9F\x4D\x51\x58");
  WsMask(hello, {0x37, 0xFA, 0x21, 0x3D});
  EXPECT_EQ(hello, "Hello");
}

}  // namespace
