// The WebSocket link: against an independent WebSocket server (Debian's
// python3-websockets, plain and with TLS), against a scripted TCP peer of the
// test's own that sends exact bytes, and the link contract the online client
// relies on. Every peer listens on 127.0.0.1 and is started and stopped here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DravNet.h"
#include "TestCerts.h"
#include "WsLink.h"

// Checks the WebSocket client from the bytes up: first the pure functions that build requests, cut
// frames and parse addresses, then TWsLink itself over real sockets. The link tests share one
// rhythm: Connect starts an attempt, the peer accepts and writes bytes, Poll hands what the link's
// own thread has gathered to TRecorder, and the recorded strings ("open", "line:...",
// "closed:...") are compared as a whole. Since reading happens on another thread, a test first
// waits for a known sign, such as a pong, an end of stream or a number of events, before it
// asserts. An idle spell of polling then gives surplus events time to show up.
extern char** environ;

#include "WsTestPeer.h"

namespace {

using namespace wstest;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Wire helpers.

TEST(WsWire, AcceptKeyOfTheStandardExample) {
  // The same accept value returns in the handshake cases as a wrong answer: it belongs to this
  // key, so it cannot match the fresh key a link draws for itself.
  EXPECT_EQ(WsAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Sixteen bytes are 128 bits: 21 Base64 characters carry 126 of them and the 22nd carries the last
// two, followed by "==". The 22nd character must therefore have its low four bits clear. Q is 16
// (010000) and passes; R is 17 (010001) and is refused, although a lenient decoder would give the
// same bytes for both.
TEST(WsWire, KeysAreSixteenBytesInBase64) {
  struct TRow {
    std::string Key;
    bool Ok;
  };
  const TRow rows[] = {
      {"dGhlIHNhbXBsZSBub25jZQ==", true},   {"AAAAAAAAAAAAAAAAAAAAAA==", true},
      {"/////////////////////w==", true},   {"abc", false},
      {"", false},                          {"dGhlIHNhbXBsZSBub25jZQ", false},
      {"dGhlIHNhbXBsZSBub25jZR==", false},  // bits beyond the 16 bytes
      {"dGhlIHNhbXBsZSBub25jZQ=", false},   {"dGhlIHNhbXBsZSBub25jZQ===", false},
      {"dGhlIHNhbXBsZSBub25j ZQ=", false},  {"dGhlIHNhbXBsZSBub25jZ-==", false},
      {"dGhlIHNhbXBsZSBub25jZQ==dGhl", false}, {"dGhlIHNhbXBsZSBub25jZQAA", false},
  };
  for (const TRow& row : rows) EXPECT_EQ(WsKeyWellFormed(row.Key), row.Ok) << row.Key;
  // Generated keys differ on each call, so a single one could pass by luck; fifty make a mistake
  // in the last character or the padding likely to show.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(WsKeyWellFormed(WsNewKey()));
}

TEST(WsWire, UpgradeRequestNamesThePortUnlessItIsTheDefault) {
  // The whole text is pinned here once, line endings and blank line included. Later tests may then
  // compare a request from the wire with the result of this same function.
  EXPECT_EQ(WsUpgradeRequest("example.org", 8765, "/ws", false, "KEY"),
            "GET /ws HTTP/1.1\r\nHost: example.org:8765\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // The default depends on the pair, not on the port alone: 443 is left out only with TLS and 80
  // only without it. The two crossed rows, 443 plain and 80 secure, must keep the port in the Host
  // line.
  const struct {
    int32_t Port;
    bool Secure;
    // The line break is part of the searched text. Without it "Host: example.org" would also be
    // found inside "Host: example.org:443" and the rows for the default ports would prove nothing.
    const char* Host;
  } cases[] = {
      {443, true, "Host: example.org\r\n"},     {80, false, "Host: example.org\r\n"},
      {443, false, "Host: example.org:443\r\n"}, {80, true, "Host: example.org:80\r\n"},
      {8765, true, "Host: example.org:8765\r\n"},
  };
  for (const auto& c : cases) {
    const std::string req = WsUpgradeRequest("example.org", c.Port, "/ws", c.Secure, "KEY");
    EXPECT_NE(req.find(c.Host), std::string::npos) << c.Port << " secure=" << c.Secure << "\n" << req;
  }
}

// In the short-payload row the length is 0 * 256 + 3 = 3, so the frame takes 4 + 3 = 7 bytes even
// though a one-byte length would have done. In the last row 0x70 has FIN clear and the three
// reserved bits set; masking with 0x0F leaves opcode 0.
TEST(WsWire, CutFrameWaitsForTheWholeFrame) {
  const struct {
    std::string Bytes;
    int32_t Opcode;
    std::string Payload;
  } cases[] = {
      {Text("hello"), 1, "hello"},
      {Text(""), 1, ""},
      {Frame(0x89, "x"), 9, "x"},
      {Text(Pattern(125)), 1, Pattern(125)},
      {Text(Pattern(126)), 1, Pattern(126)},
      {Text(Pattern(65535)), 1, Pattern(65535)},
      {Bytes({0x81, 126, 0, 3}) + "abc", 1, "abc"},  // 16-bit form for a short payload
      {Frame(0x70, "rsv"), 0, "rsv"},                 // FIN and reserved bits ignored
  };
  for (const auto& c : cases) {
    int32_t opcode = -1;
    std::string_view payload;
    size_t used = 0;
    // Each proper prefix is tried, the empty one included, because a TCP read may end at any byte.
    // A cut inside the length field matters most: a length taken from half of it would be wrong,
    // so the answer has to be "need more" there too.
    for (size_t n = 0; n < c.Bytes.size(); ++n)
      ASSERT_EQ(WsCutFrame(std::string_view(c.Bytes).substr(0, n), opcode, payload, used), wcNeedMore)
          << "frame of " << c.Payload.size() << " cut after " << n << " bytes";
    // A second frame follows directly, as it may in one read. The used count must stop at the end
    // of the first, or the caller would lose or reread bytes. The joined string is kept in a
    // variable because the payload is a view and needs living bytes behind it.
    const std::string more = c.Bytes + Text("next");
    ASSERT_EQ(WsCutFrame(more, opcode, payload, used), wcFrame);
    EXPECT_EQ(opcode, c.Opcode);
    EXPECT_EQ(payload, c.Payload);
    EXPECT_EQ(used, c.Bytes.size());
  }
}

// The verdict comes from the first two bytes, without waiting for a payload. 0x85 is the mask bit
// 0x80 plus length 5, and 0xFE is the mask bit plus 126; a server must not mask. 127 announces the
// 64-bit form, which is refused as such, even where it encodes a length of 1.
TEST(WsWire, CutFrameRefusesMaskedLongFormsAndLongControlFrames) {
  const struct {
    std::string Bytes;
    TWsCut Cut;
  } cases[] = {
      {Bytes({0x81, 0x85}), wcBad},
      {Bytes({0x81, 0xFE}), wcBad},
      {Bytes({0x81, 127}), wcTooLong},
      {Bytes({0x81, 127, 0, 0, 0, 0, 0, 0, 0, 1, 'x'}), wcTooLong},
      // Control frames may carry 125 bytes at most, seen from the header alone.
      {Bytes({0x89, 126}), wcBad},
      {Bytes({0x88, 126}), wcBad},
      {Bytes({0x8A, 126, 0xFF, 0xFF}), wcBad},
      {Bytes({0x8F, 126}), wcBad},
      {Bytes({0x89, 125}), wcNeedMore},
      {Bytes({0x82, 126}), wcNeedMore},  // a binary frame may be long
  };
  for (const auto& c : cases) {
    // The outputs stay unset here and are not looked at: none of these cases yields a frame, so
    // only the returned verdict has a meaning.
    int32_t opcode;
    std::string_view payload;
    size_t used;
    EXPECT_EQ(WsCutFrame(c.Bytes, opcode, payload, used), c.Cut) << testing::PrintToString(c.Bytes);
  }
}

// The first two payload bytes are the code, high byte first: 0x03E9 is 3 * 256 + 233 = 1001. Text
// after the code wins over the code's own sentence, but only if something readable is left once it
// is cleaned and trimmed; blanks and a bell character alone fall back to the code. A full stop is
// added unless the text already ends in punctuation, as "Back soon!" does.
TEST(WsWire, CloseReasonsInTheUsersWords) {
  const std::string closing = "The server closed the connection.";
  const struct {
    std::string Payload;
    std::string Reason;
  } cases[] = {
      {"", closing},
      {Bytes({0x03, 0xE8}), closing},
      {Bytes({0x03, 0xE9}), "The server is shutting down or restarting."},
      {Bytes({0x03, 0xF0}), "The server refused what this program sent."},
      {Bytes({0x03, 0xF1}), "The server refused a message as too long."},
      {Bytes({0x03, 0xF3}), "The server ran into an error."},
      {Bytes({0x0F, 0xA0}), closing},  // a code of the server's own
      {Bytes({0x03, 0xE8}) + "idle", "The server closed the connection: idle."},
      {Bytes({0x03, 0xE9}) + " Back soon! ", "The server closed the connection: Back soon!"},
      {Bytes({0x03, 0xE8}) + "a\x1b[2J\xE2\x80\xAE" "b\xFF", "The server closed the connection: a[2Jb\xEF\xBF\xBD."},
      {Bytes({0x03, 0xE9}) + "  \x07 ", "The server is shutting down or restarting."},
  };
  // In the cleaning row the escape character and the direction override vanish, while the stray
  // byte 0xFF becomes the replacement character EF BF BD. The literal is split before "b" because
  // a hex escape would otherwise swallow that letter as another digit.
  for (const auto& c : cases) EXPECT_EQ(WsCloseReason(c.Payload), c.Reason) << testing::PrintToString(c.Payload);
}

// ---------------------------------------------------------------------------
// Server addresses as the user types them.

TEST(ServerAddress, Cases) {
  const struct {
    const char* Text;
    bool Ok;
    const char* Host;
    int32_t Port;
    bool Secure;
  } cases[] = {
      {"example.org", true, "example.org", 8765, false},
      {"example.org:9000", true, "example.org", 9000, false},
      {"example.org:443", true, "example.org", 443, true},
      {"ws://example.org:443", true, "example.org", 443, true},
      {"http://example.org:443", true, "example.org", 443, true},
      {"wss://example.org", true, "example.org", 443, true},
      {"https://example.org", true, "example.org", 443, true},
      {"wss://example.org:8765", true, "example.org", 8765, true},
      {"https://example.org:8765", true, "example.org", 8765, true},
      {"ws://example.org", true, "example.org", 8765, false},
      {"http://example.org:9000", true, "example.org", 9000, false},
      {"WSS://Example.ORG", true, "Example.ORG", 443, true},
      {"HTTPS://example.org:9000", true, "example.org", 9000, true},
      {"Ws://example.org", true, "example.org", 8765, false},
      {"example.org/lobby/room", true, "example.org", 8765, false},
      {"wss://example.org:9000/some/path", true, "example.org", 9000, true},
      {"  \texample.org:9000 \r\n", true, "example.org", 9000, false},
      {"127.0.0.1:1", true, "127.0.0.1", 1, false},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535, false},
      {"game_server-2:9000", true, "game_server-2", 9000, false},
      // Nothing a resolver could find, nor anything that breaks the request.
      {"exa mple.org", false, "", 0, false},
      {"ws://example.org\r\nX-Evil:9000", false, "", 0, false},
      {"b\xC3\xBC" "cher.de", false, "", 0, false},
      {"example.org/\x01", true, "example.org", 8765, false},
      {"example.org:", false, "", 0, false},
      {"example.org:0", false, "", 0, false},
      {"example.org:70000", false, "", 0, false},
      {"example.org:abc", false, "", 0, false},
      {"example.org:+80", false, "", 0, false},
      {"example.org:-1", false, "", 0, false},
      {"example.org: 80", false, "", 0, false},
      {":8765", false, "", 0, false},
      {"[::1]:8765", false, "", 0, false},
      {"[::1]", false, "", 0, false},
      {"", false, "", 0, false},
      {"   ", false, "", 0, false},
      {"wss://", false, "", 0, false},
      {"ws:///ws", false, "", 0, false},
  };
  for (const auto& c : cases) {
    const TServerAddress a = ParseServerAddress(c.Text);
    EXPECT_EQ(a.Ok, c.Ok) << '"' << c.Text << '"';
    // A refused address promises nothing about its other fields, so they are compared only when
    // both sides say Ok; the blanks and zeros in the refused rows are fillers.
    if (!c.Ok || !a.Ok) continue;
    EXPECT_EQ(a.Host, c.Host) << c.Text;
    EXPECT_EQ(a.Port, c.Port) << c.Text;
    // A path typed by the user is dropped, not passed on: "example.org/lobby/room" still asks for
    // "/ws".
    EXPECT_EQ(a.Path, "/ws") << c.Text;
    EXPECT_EQ(a.Secure, c.Secure) << c.Text;
  }
}

// ---------------------------------------------------------------------------
// The opening handshake against the scripted peer.

TEST(WsScripted, RequestIsExactAndEachAttemptHasItsOwnKey) {
  // One link makes both attempts, without a Close in between, so the second Connect has to replace
  // an attempt that is still waiting for its response.
  TWsLink link;
  TScriptServer srv;
  std::set<std::string> keys;
  for (const char* path : {"/ws", "/other"}) {
    link.Connect("127.0.0.1", srv.Port, path, false);
    const std::string request = srv.Accept();
    // Accept has to come first, because the key used to build the expected text is the one found
    // in the request it read.
    EXPECT_EQ(request, WsUpgradeRequest("127.0.0.1", srv.Port, path, false, srv.Key));
    ASSERT_EQ(srv.Key.size(), 24u);  // 16 bytes in Base64
    EXPECT_EQ(srv.Key.substr(22), "==");
    keys.insert(srv.Key);
  }
  EXPECT_EQ(keys.size(), 2u);
}

TEST(WsScripted, UpgradeResponses) {
  // An unfinished header of exactly the wanted size. The fixed part is 41 bytes, so a total of
  // 8192 gets 8151 bytes of padding. A total below 41 would wrap the unsigned subtraction.
  const auto statusAndPad = [](size_t total) {
    std::string s = "HTTP/1.1 101 Switching Protocols\r\nX-Pad: ";
    s.append(total - s.size(), 'p');
    return s;
  };
  // A valid header of exactly `total` bytes, blank line included.
  const auto paddedHeader = [](const std::string& accepting, size_t total) {
    // Dropping the last two bytes removes the blank line but keeps the line break of the last real
    // header. The padding then leaves four bytes free for the final "\r\n\r\n", which brings the
    // length to the total exactly.
    std::string head = accepting.substr(0, accepting.size() - 2) + "X-Pad: ";
    head.append(total - head.size() - 4, 'p');
    return head + "\r\n\r\n";
  };
  // The status line is quoted even though its 101 is right: it is the other headers that failed. A
  // header that grows too long is reported without any quotation instead.
  const std::string notSwitching = "closed:Not a vaskel server (HTTP/1.1 101 Switching Protocols).";
  const struct {
    const char* Name;
    std::function<std::string(TScriptServer&)> Response;
    // Where this is false the peer keeps the connection open, so a "closed" event can only come
    // from the link's own judgement. The two sizes without a blank line show the difference: at
    // 8192 bytes the link still waits and needs the end of the stream, at 8193 it gives up by
    // itself.
    bool EndAfter;
    std::vector<std::string> Events;
    // Zero means one single write. In the one case that sets it, 1000 bytes go first and the other
    // 7504 of the 8504 follow: 7000 of header and a 504-byte frame.
    size_t FirstPiece = 0;  // written and read on its own before the rest
  } cases[] = {
      {"response and first frame in one write", [](TScriptServer& s) { return s.Accepting() + Text("first"); },
       false, {"open", "line:first"}},
      {"header names and the Upgrade value in any case",
       [](TScriptServer& s) {
         return "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nconnection: upgrade\r\n"
                "sec-websocket-accept:   " + WsAcceptKey(s.Key) + " \r\n\r\n" + Text("first");
       },
       false, {"open", "line:first"}},
      {"status other than 101",
       [](TScriptServer&) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); }, false,
       {"closed:Not a vaskel server (HTTP/1.1 404 Not Found)."}},
      {"another HTTP version",
       [](TScriptServer& s) { auto r = s.Accepting(); return r.replace(0, 8, "HTTP/1.0"); }, false,
       {"closed:Not a vaskel server (HTTP/1.0 101 Switching Protocols)."}},
      {"accept value for another key",
       [](TScriptServer&) {
         return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
       },
       false, {notSwitching}},
      {"accept value repeated, once wrong",
       [](TScriptServer& s) { return s.Accepting("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"); },
       false, {notSwitching}},
      {"no accept value",
       [](TScriptServer&) {
         return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
       },
       false, {notSwitching}},
      {"no Upgrade header",
       [](TScriptServer& s) {
         return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                WsAcceptKey(s.Key) + "\r\n\r\n";
       },
       false, {notSwitching}},
      {"upgrade to something else",
       [](TScriptServer& s) { auto r = s.Accepting(); return r.replace(r.find("websocket"), 9, "h2c"); }, false,
       {notSwitching}},
      {"header of exactly 8192 bytes with a frame after it",
       [&](TScriptServer& s) { return paddedHeader(s.Accepting(), 8192) + Text("after"); }, false,
       {"open", "line:after"}},
      // Only the header counts against the limit, however the reads happen
      // to fall: here the read that completes it also brings frame bytes
      // past 8192.
      {"header of 8000 bytes and a frame, past 8192 in one read",
       [&](TScriptServer& s) { return paddedHeader(s.Accepting(), 8000) + Text(Pattern(500)); }, false,
       {"open", "line:" + Pattern(500)}, 1000},
      {"header of 8193 bytes", [&](TScriptServer& s) { return paddedHeader(s.Accepting(), 8193); }, false,
       {"closed:Not a vaskel server."}},
      {"8192 bytes without the blank line, then the end", [&](TScriptServer&) { return statusAndPad(8192); },
       true, {"closed:The server closed the connection."}},
      {"8193 bytes without the blank line", [&](TScriptServer&) { return statusAndPad(8193); }, false,
       {"closed:Not a vaskel server."}},
      {"part of a header, then the end",
       [](TScriptServer&) { return std::string("HTTP/1.1 101 Switching Protocols\r\n"); }, true,
       {"closed:The server closed the connection."}},
      {"nothing, then the end", [](TScriptServer&) { return std::string(); }, true,
       {"closed:The server closed the connection."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWsLink link;
    TRecorder rec(link);
    TScriptServer srv;
    link.Connect("127.0.0.1", srv.Port, "/ws", false);
    srv.Accept();
    // Built only after Accept, since most responses answer the key that the request carried.
    const std::string response = c.Response(srv);
    if (c.FirstPiece > 0) {
      srv.Write(response.substr(0, c.FirstPiece));
      ASSERT_TRUE(srv.WaitLinkHasRead());
    }
    srv.Write(response.substr(c.FirstPiece));
    if (c.EndAfter) srv.EndStream();
    ASSERT_TRUE(PollForEvents(rec, c.Events.size()));
    PollIdle(link);
    EXPECT_EQ(rec.Events, c.Events);
    // A prefix test: searching backwards from position 0 can match only at the start. After a
    // refusal the link must also let go of the socket, which the peer sees as the end of the
    // stream.
    if (c.Events.back().rfind("closed:", 0) == 0) {
      EXPECT_TRUE(srv.WaitEof());
    }
  }
}

// ---------------------------------------------------------------------------
// Frames from the scripted peer once the connection is open.

TEST(WsScripted, ServerFrames) {
  // A correct masked frame: 0x7F ^ 0x37 is 'H', 0x9F ^ 0xFA is 'e', and so on to "Hello". Nothing
  // but the masking is wrong with it, so the refusal cannot have another cause.
  const std::string masked = Bytes({0x81, 0x85, 0x37, 0xFA, 0x21, 0x3D, 0x7F, 0x9F, 0x4D, 0x51, 0x58});
  // Only five bytes long, which shows that the 64-bit form itself is refused and not the size of
  // what it carries.
  const std::string long64 = Bytes({0x81, 127, 0, 0, 0, 0, 0, 0, 0, 5}) + "hello";
  const struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Events;  // a case that does not close ends with the line "end"
  } cases[] = {
      {"two frames in one write", Text("a") + Text("b"), {"line:a", "line:b"}},
      {"16-bit lengths", Text(Pattern(126)) + Text(Pattern(65535)),
       {"line:" + Pattern(126), "line:" + Pattern(65535)}},
      {"empty text", Text(""), {"line:"}},
      {"a line break stays inside one line", Text("one\ntwo"), {"line:one\ntwo"}},
      {"fragments are delivered one by one", Frame(0x01, "par") + Frame(0x80, "t"), {"line:par", "line:t"}},
      {"FIN and reserved bits are ignored", Frame(0x71, "rsv"), {"line:rsv"}},
      {"binary, pong and unknown opcodes are ignored",
       Frame(0x82, "bin") + Frame(0x8A, "pong") + Frame(0x83, "x") + Frame(0x8B, "y"), {}},
      {"masked frame", Text("before") + masked + Text("never"),
       {"line:before", "closed:The server sent a bad frame."}},
      {"64-bit length", Text("before") + long64 + Text("never"),
       {"line:before", "closed:The server sent too long a frame."}},
      {"close frame", Text("before") + CloseFrame() + Text("never"),
       {"line:before", "closed:The server closed the connection."}},
      {"close frame with a reason", Frame(0x88, Bytes({0x03, 0xE9}) + "restarting"),
       {"closed:The server closed the connection: restarting."}},
      {"ping of 126 bytes", Text("before") + Ping(Pattern(126)) + Text("never"),
       {"line:before", "closed:The server sent a bad frame."}},
      {"ping announcing 65,535 bytes, never sent", Text("before") + Bytes({0x89, 126, 0xFF, 0xFF}),
       {"line:before", "closed:The server sent a bad frame."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWsLink link;
    TRecorder rec(link);
    TScriptServer srv;
    ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
    const bool closes = !c.Events.empty() && c.Events.back().rfind("closed:", 0) == 0;
    std::vector<std::string> expected = c.Events;
    // The closing line proves that the connection survived and that the frames before it were
    // really passed over. For the ignored opcodes it is the one event to wait for; without it,
    // silence could also mean that nothing had been read yet.
    if (!closes) expected.push_back("line:end");
    srv.Write(c.Bytes + (closes ? "" : Text("end")));
    ASSERT_TRUE(PollForEvents(rec, expected.size()));
    PollIdle(link);
    EXPECT_EQ(rec.Events, expected);
    if (closes) {
      std::string unread;
      // Collects what the link sent before it let go. A close frame from the server is not
      // answered with another, so this has to be empty.
      EXPECT_TRUE(srv.WaitEof(&unread));
      EXPECT_EQ(unread, "") << "no close frame or anything else goes back";
    }
  }
}

TEST(WsScripted, FrameSplitOverReadsIsDeliveredOnceWhole) {
  const std::string shortFrame = Text("hello world");
  const std::string longFrame = Text(Pattern(126));
  // The short frame has 2 + 11 = 13 bytes, so a split at 6 leaves "hell" in the first piece. The
  // long one has 2 + 2 + 126 = 130, and the splits at 2 and 3 fall before and within its length
  // bytes.
  const struct {
    std::string Frame;
    size_t SplitAt;
  } cases[] = {
      {shortFrame, 1},  // after the first byte
      {shortFrame, 6},  // inside the payload
      {longFrame, 2},   // before the 16-bit length
      {longFrame, 3},   // inside the 16-bit length
      {longFrame, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Frame.size() << "-byte frame split at " << c.SplitAt);
    TWsLink link;
    TRecorder rec(link);
    TScriptServer srv;
    ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
    // The ping goes in front of the first piece, in the same write: its pong
    // shows that the piece has arrived.
    srv.Write(Ping("sync") + c.Frame.substr(0, c.SplitAt));
    ASSERT_EQ(srv.ReadFrame().Payload, "sync");
    // The piece is known to have arrived, so silence now means that the link is holding it back,
    // neither delivering half a line nor taking the gap for an error.
    PollIdle(link);
    EXPECT_TRUE(rec.Events.empty());
    EXPECT_EQ(link.State, lsOpen);
    srv.Write(c.Frame.substr(c.SplitAt) + Text("end"));
    ASSERT_TRUE(PollForEvents(rec, 2));
    std::string_view payload;
    int32_t opcode;
    size_t used;
    // The expected text is taken from the uncut frame with the function that the wire tests cover,
    // so the table needs no separate payload column.
    ASSERT_EQ(WsCutFrame(c.Frame, opcode, payload, used), wcFrame);
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"line:" + std::string(payload), "line:end"}));
  }
}

// No Poll runs between the ping and the read of the pong: the link's own thread must answer, so
// that a busy main thread does not cost the connection.
TEST(WsScripted, PingIsAnsweredByAPongWithItsPayload) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer srv;
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  for (const std::string& payload : {std::string("x"), std::string(), Pattern(125)}) {
    srv.Write(Ping(payload));
    const TClientFrame pong = srv.ReadFrame();
    ASSERT_TRUE(pong.Ok);
    EXPECT_EQ(pong.B0, 0x8A);
    // One length byte with the mask bit: for 125 bytes 0x80 | 125 gives 0xFD. That is the longest
    // payload a control frame can have, so no longer form is needed.
    EXPECT_EQ(pong.LengthBytes, std::string(1, static_cast<char>(0x80 | payload.size())));
    EXPECT_EQ(pong.Payload, payload);
  }
  srv.Write(Text("end"));
  ASSERT_TRUE(PollForEvents(rec, 1));
  EXPECT_EQ(rec.Events, std::vector<std::string>{"line:end"});
}

TEST(WsScripted, ClientFramesAreMaskedWithAFreshKeyEach) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer srv;
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  // The sizes stand on both sides of each change of form: up to 125 one byte, from 126 two more,
  // from 65536 eight more. The link does send the 64-bit form, although it refuses to receive it.
  const struct {
    size_t Size;
    std::string LengthBytes;
  } cases[] = {
      {0, Bytes({0x80})},
      {5, Bytes({0x85})},
      {125, Bytes({0xFD})},
      {126, Bytes({0xFE, 0x00, 0x7E})},
      {65535, Bytes({0xFE, 0xFF, 0xFF})},
      {65536, Bytes({0xFF, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  std::set<std::string> masks;
  for (const auto& c : cases) {
    link.Send(Pattern(c.Size));
    const TClientFrame f = srv.ReadFrame();
    ASSERT_TRUE(f.Ok) << c.Size;
    EXPECT_EQ(f.B0, 0x81) << c.Size;
    EXPECT_EQ(f.LengthBytes, c.LengthBytes) << c.Size;
    EXPECT_EQ(f.Payload, Pattern(c.Size)) << c.Size;
    masks.insert(f.Mask);
  }
  // The text stays the same here, so differing masks cannot come from differing payloads.
  for (int i = 0; i < 8; ++i) {
    link.Send("same line");
    const TClientFrame f = srv.ReadFrame();
    ASSERT_TRUE(f.Ok);
    EXPECT_EQ(f.Payload, "same line");
    masks.insert(f.Mask);
  }
  // The set drops duplicates, so 6 + 8 = 14 entries mean 14 different masks. With random 32-bit
  // masks a chance repeat among the 91 pairs is about one in 47 million.
  EXPECT_EQ(masks.size(), std::size(cases) + 8) << "every frame draws its own mask";
}

TEST(WsScripted, KeepAliveGoesOutEvery25SecondsWhateverTheTraffic) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer srv;
  uint64_t now = 1000;
  // Set before the connection is opened, so that the first interval is counted from 1000 on the
  // test's clock and not from real time.
  link.Clock = [&] { return now; };
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  // The keep-alive is an ordinary text frame (0x81) with the line "ping", not a ping frame of the
  // protocol.
  const auto nextFrame = [&] {
    const TClientFrame f = srv.ReadFrame();
    EXPECT_EQ(f.B0, 0x81);
    return f.Payload;
  };
  // (time, whether a keep-alive is due at a Poll then)
  const std::pair<uint64_t, bool> steps[] = {
      {1000 + 25000, false}, {1000 + 25001, true}, {1000 + 25001, false},
      {26001 + 25000, false}, {26001 + 25001, true},
  };
  for (const auto& [time, due] : steps) {
    now = time;
    link.Poll();
    if (due) {
      EXPECT_EQ(nextFrame(), "ping") << time;
    } else {
      // Frames arrive in order, so reading the marker first proves that no keep-alive went out
      // before it. The marker at 26000 is traffic too, and the keep-alive due at 26001 is not put
      // off by it.
      link.Send("marker");
      EXPECT_EQ(nextFrame(), "marker") << time;
    }
  }
  EXPECT_TRUE(rec.Events.empty());
}

TEST(WsScripted, EndOfStreamAndResetWhileOpen) {
  // A bare end of stream gives an empty reason once the link is open, unlike a close frame or an
  // end during the handshake, which both come with a sentence. A reset is a failure and carries
  // the system's text.
  const struct {
    const char* Name;
    void (TScriptServer::*Drop)();
    const char* Event;
  } cases[] = {
      {"end of stream", &TScriptServer::EndStream, "closed:"},
      {"reset", &TScriptServer::Reset, "closed:The connection failed (Connection reset by peer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWsLink link;
    TRecorder rec(link);
    TScriptServer srv;
    ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
    (srv.*c.Drop)();
    ASSERT_TRUE(PollForEvents(rec, 1));
    PollIdle(link);
    EXPECT_EQ(rec.Events, std::vector<std::string>{c.Event});
    link.Send("after the end");  // closed: nothing, no crash
  }
}

// ---------------------------------------------------------------------------
// The link contract the online client relies on.

TEST(WsLinkContract, SendDoesNothingUnlessOpen) {
  TWsLink link;
  TRecorder rec(link);
  link.Send("never connected");
  TScriptServer srv;
  link.Connect("127.0.0.1", srv.Port, "/ws", false);
  srv.Accept();
  link.Send("still connecting");
  link.Poll();
  EXPECT_EQ(link.State, lsConnecting);
  srv.Write(srv.Accepting());
  ASSERT_TRUE(PollUntil(link, [&] { return link.State == lsOpen; }));
  link.Send("first");
  const TClientFrame f = srv.ReadFrame();
  // The first frame read is "first": the two earlier lines were dropped and not saved up for the
  // moment the link opened.
  EXPECT_EQ(f.Payload, "first");
  link.Close();
  link.Send("after close");
  std::string unread;
  EXPECT_TRUE(srv.WaitEof(&unread));
  // Neither "after close" nor a close frame reached the peer. The recorder likewise has no
  // "closed" event, as the program ended the connection itself.
  EXPECT_EQ(unread, "");
  EXPECT_EQ(rec.Events, std::vector<std::string>{"open"});
}

TEST(WsLinkContract, WritingToADroppedConnectionCannotKillTheProgram) {
  // TLS writes go through plain write(), which raises SIGPIPE on a dropped
  // connection unless the signal is ignored.
  std::signal(SIGPIPE, SIG_DFL);
  TWsLink link;
  struct sigaction now {};
  // With a null new action the call only reads the current setting, which holds for the whole
  // process.
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(WsLinkContract, CloseIsSilentRepeatableAndDropsUnreadLines) {
  TWsLink link;
  TRecorder rec(link);
  // A link that was never connected must take Close like any other, because callers may close
  // without knowing its state.
  link.Close();
  link.Close();
  link.Poll();
  EXPECT_TRUE(rec.Events.empty());
  EXPECT_EQ(link.State, lsClosed);

  TScriptServer srv;
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  // A line and the end are waiting, unreported, when Close comes.
  srv.Write(Text("unread") + CloseFrame());
  // The end of the stream shows that the link's thread has handled both frames and dropped the
  // socket. As no Poll has run since, the line and the closing reason are still queued when Close
  // throws them away.
  ASSERT_TRUE(srv.WaitEof());
  link.Close();
  EXPECT_EQ(link.State, lsClosed);
  link.Close();
  PollIdle(link);
  EXPECT_TRUE(rec.Events.empty());
  EXPECT_EQ(link.LastError, "");
}

TEST(WsLinkContract, CloseDuringTheAttemptReportsNothingForIt) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer srv;
  link.Connect("127.0.0.1", srv.Port, "/ws", false);
  srv.Accept();  // the upgrade response never comes
  link.Close();
  EXPECT_EQ(link.State, lsClosed);
  EXPECT_TRUE(srv.WaitEof());  // the attempt was given up without waiting for the peer
  PollIdle(link);
  EXPECT_TRUE(rec.Events.empty());
  EXPECT_EQ(link.LastError, "");
}

TEST(WsLinkContract, ConnectWhileOpenDropsTheOldConnectionAndItsLines) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer oldSrv, newSrv;
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, oldSrv, rec));
  // Waits until the link has both old lines in hand. Otherwise they might still be under way and
  // the test would pass without showing that Connect discards them.
  ASSERT_NO_FATAL_FAILURE(WriteAndSync(oldSrv, Text("old 1") + Text("old 2")));
  link.Connect("127.0.0.1", newSrv.Port, "/ws", false);
  EXPECT_EQ(link.State, lsConnecting);
  // The dropped connection is not reported as closed: the caller asked for a new one, and a late
  // "closed" would seem to be about that.
  EXPECT_TRUE(rec.Events.empty());
  EXPECT_TRUE(oldSrv.WaitEof());
  newSrv.Accept();
  newSrv.Write(newSrv.Accepting() + Text("new"));
  ASSERT_TRUE(PollForEvents(rec, 2));
  PollIdle(link);
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"open", "line:new"}));
}

TEST(WsLinkContract, FailureBeforeOpeningIsOneEventWithTheReason) {
  // Nothing listens on this port, so the attempt is refused at once. The message names the host as
  // it was given and, in brackets, the address that was tried, which differ for "localhost".
  const int32_t port = UnusedPort();
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    TWsLink link;
    TRecorder rec(link);
    link.Connect(host, port, "/ws", false);
    ASSERT_TRUE(PollForEvents(rec, 1));
    PollIdle(link);
    EXPECT_EQ(rec.Events, std::vector<std::string>{"closed:Cannot reach " + host + ":" + std::to_string(port) +
                                                   " [127.0.0.1] (Connection refused)"});
  }
}

TEST(WsLinkContract, LinesBeforeACloseAreDeliveredBeforeTheClosedState) {
  for (const bool openSeen : {false, true}) {
    SCOPED_TRACE(openSeen ? "open already reported" : "opened and closed between two polls");
    TWsLink link;
    TRecorder rec(link);
    TScriptServer srv;
    std::string bytes = Text("a") + Text("b") + CloseFrame();
    if (openSeen) {
      ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
    } else {
      link.Connect("127.0.0.1", srv.Port, "/ws", false);
      srv.Accept();
      // Handshake response, both lines and the close travel in one write, so the connection is
      // over before the first Poll. That Poll must still report "open", then the lines, then the
      // end.
      bytes = srv.Accepting() + bytes;
    }
    srv.Write(bytes);
    ASSERT_TRUE(srv.WaitEof());  // the link has read it all and let go
    link.Poll();                 // so one Poll sees everything
    std::vector<std::string> expected = {"line:a", "line:b", "closed:The server closed the connection."};
    if (!openSeen) expected.insert(expected.begin(), "open");
    EXPECT_EQ(rec.Events, expected);
  }
}

TEST(WsLinkContract, HandlerThatClosesDropsTheRestOfThePoll) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer srv;
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  // Takes the place of the recorder's own handler, so it has to record the line itself. It closes
  // the link from inside Poll, which therefore has to notice after each callback that its
  // remaining events are void.
  link.OnLine = [&](const std::string& line) {
    rec.Events.push_back("line:" + line);
    if (line == "stop") link.Close();
  };
  // All three lines must be waiting before the first Poll; only then is "three" already in hand
  // when the handler closes the link.
  ASSERT_NO_FATAL_FAILURE(WriteAndSync(srv, Text("one") + Text("stop") + Text("three")));
  ASSERT_TRUE(PollForEvents(rec, 2));
  PollIdle(link);
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"line:one", "line:stop"}));
  EXPECT_EQ(link.State, lsClosed);
}

TEST(WsLinkContract, DestroyingTheLinkLeavesNoThreadOrSocket) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "connecting");
    TScriptServer srv;
    // Counted after the server exists, so its listening socket is in both totals, and before the
    // link, so that whatever the link adds must be gone again.
    const size_t threads = EntriesIn("/proc/self/task");
    const size_t fds = EntriesIn("/proc/self/fd");
    // On the heap so that the test decides when it is destroyed, while the peer lives on and can
    // see the socket close.
    auto link = std::make_unique<TWsLink>();
    link->Connect("127.0.0.1", srv.Port, "/ws", false);
    srv.Accept();
    if (open) {
      srv.Write(srv.Accepting());
      ASSERT_TRUE(PollUntil(*link, [&] { return link->State == lsOpen; }));
    }
    link.reset();
    EXPECT_TRUE(srv.WaitEof());
    // The accepted socket was opened after the count and belongs to the test; it has to go before
    // descriptors are compared.
    srv.DropPeer();
    // A thread that has been joined can still show in /proc for a moment
    // while the kernel finishes its exit: wait for it with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (EntriesIn("/proc/self/task") != threads && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(EntriesIn("/proc/self/task"), threads);
    EXPECT_EQ(EntriesIn("/proc/self/fd"), fds);
  }
}

// ---------------------------------------------------------------------------
// An independent server: python3-websockets under /usr/bin/python3.

class TPyServer {
public:
  // Being unavailable skips the test, because the machine lacks the library; having failed makes
  // it fail.
  enum TStart { psRunning, psUnavailable, psFailed };

  // A failed ASSERT returns early from a test, so the child process is ended here and not by the
  // tests.
  ~TPyServer() { Stop(); }

  // Spawns the script with its output on a pipe and waits for one line, the port it listens on.
  // That line doubles as the sign that clients may connect, so no test has to sleep or retry.
  TStart Start(const std::vector<std::string>& args) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy made onto descriptor 1 does
    // not inherit that flag and stays open as its output.
    if (pipe2(out, O_CLOEXEC) != 0) return psFailed;
    std::vector<std::string> words = {"/usr/bin/python3", NetDir + "/ws_server.py"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not grow or change until the child
    // has been spawned.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the stream if the child dies without printing.
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      // After a failed spawn the value of Pid is not defined; resetting it keeps Stop from
      // signalling some other process.
      Pid = -1;
      return psUnavailable;
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    // Ends at the line break, at the end of the stream or after too long a silence. The patience
    // applies to each wait for a byte, not to the line as a whole.
    while (line.find('\n') == std::string::npos &&
           poll(&p, 1, static_cast<int>(std::chrono::milliseconds(Patience).count())) > 0 &&
           read(out[0], &c, 1) == 1)
      line += c;
    close(out[0]);
    if (line.find('\n') != std::string::npos) {
      // Text that is not a number gives 0 and counts as failed. The child is then still running
      // and is ended by the destructor.
      Port = std::atoi(line.c_str());
      return Port > 0 ? psRunning : psFailed;
    }
    // No line came: either the child has exited or it hangs. One that has already exited keeps its
    // own status despite the signal, and 77 in it stands for the missing library. Death by the
    // signal is not an exit and counts as failed.
    const int status = Stop();
    return WIFEXITED(status) && WEXITSTATUS(status) == 77 ? psUnavailable : psFailed;
  }

  // Ends the child and waits for it, so no zombie is left. The check for a positive Pid is
  // essential, since kill with -1 would signal every process it may reach. Clearing Pid makes a
  // second call harmless; it returns 0.
  int Stop() {
    int status = 0;
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, &status, 0);
      Pid = -1;
    }
    return status;
  }

  int32_t Port = 0;

private:
  pid_t Pid = -1;
};

// A macro because GTEST_SKIP and ASSERT_EQ return from the function they stand in: in a helper
// function they would leave only the helper, and the test would go on without a server. Inside a
// loop they end the whole test, not just the round.
#define START_OR_SKIP(server, args)                                                         \
  do {                                                                                      \
    const TPyServer::TStart started = (server).Start(args);                                 \
    if (started == TPyServer::psUnavailable)                                                \
      GTEST_SKIP() << "python3-websockets cannot be imported by /usr/bin/python3";          \
    ASSERT_EQ(started, TPyServer::psRunning) << "the WebSocket test server did not start"; \
  } while (0)

// Lines both ways, lengths in every form, the server's ping and its close.
void ExchangeWithTheServer(TWsLink& link, TRecorder& rec, const std::string& welcome) {
  // Waits for the opening and the welcome before anything is sent, as a Send on a link that is
  // still connecting is dropped.
  ASSERT_TRUE(PollForEvents(rec, 2));
  ASSERT_EQ(rec.Events, (std::vector<std::string>{"open", "line:" + welcome}));
  std::vector<std::string> expected = rec.Events;
  for (const std::string line : {"hello", "", "two\nlines"}) {
    link.Send(line);
    expected.push_back("line:echo:" + line);
  }
  for (const size_t size : {125, 126, 65535, 65536}) {
    // The four characters of "len?" count towards the size, so 125 is 4 + 121. The server answers
    // with the length it received, which confirms the three length forms without echoing 65536
    // bytes in a frame the link would refuse.
    link.Send("len?" + std::string(size - 4, 'a'));
    expected.push_back("line:len=" + std::to_string(size));
  }
  link.Send("cmd:ping");
  expected.push_back("line:pong-ok");
  ASSERT_TRUE(PollForEvents(rec, expected.size()));
  // Sent only once all the replies are in, so the close cannot cut any of them off.
  link.Send("cmd:close");
  expected.push_back("closed:The server closed the connection.");
  ASSERT_TRUE(PollForEvents(rec, expected.size()));
  PollIdle(link);
  EXPECT_EQ(rec.Events, expected);
}

TEST(WsRealServer, ExchangeLinesPingAndClose) {
  TPyServer server;
  START_OR_SKIP(server, std::vector<std::string>{});
  TWsLink link;
  TRecorder rec(link);
  link.Connect("localhost", server.Port, "/ws", false);
  ExchangeWithTheServer(link, rec, "welcome path=/ws sni=None");
}

TEST(WsRealServer, ServerGoneEndsTheConnectionWithoutAReason) {
  TPyServer server;
  START_OR_SKIP(server, std::vector<std::string>{});
  TWsLink link;
  TRecorder rec(link);
  link.Connect("127.0.0.1", server.Port, "/ws", false);
  ASSERT_TRUE(PollForEvents(rec, 2));
  // The server goes away without a close frame, so the reason stays empty, just as with the
  // scripted end of stream.
  link.Send("cmd:exit");
  ASSERT_TRUE(PollForEvents(rec, 3));
  PollIdle(link);
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"open", "line:welcome path=/ws sni=None", "closed:"}));
}

// TLS with an authority and certificates the test makes; SSL_CERT_FILE makes
// the link trust that authority.
class WsTls : public TTestCertsSuite {
protected:
  // Runs once for the suite, so all its tests share one authority and one set of certificates.
  static void SetUpTestSuite() { MakeCerts(NetDir, "vaskel-wstls"); }
  static void TearDownTestSuite() { RemoveCerts(); }
  // Certificate and key, in this order, are the script's arguments; started without any, it serves
  // plain connections.
  static std::vector<std::string> CertArgs(const std::string& name) { return {In(name + ".pem"), In(name + ".key")}; }
};

TEST_F(WsTls, TrustedCertificateForTheNameOrAddress) {
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    TPyServer server;
    // The certificate has to cover both the name and the address, since the link checks it against
    // whichever was given as the host.
    START_OR_SKIP(server, CertArgs("good"));
    TWsLink link;
    TRecorder rec(link);
    link.Connect(host, server.Port, "/ws", true);
    // The server name goes out for a name, never for an address.
    ExchangeWithTheServer(link, rec, "welcome path=/ws sni=" + std::string(host == "localhost" ? host : "None"));
  }
}

TEST_F(WsTls, CertificatesThatDoNotFitAreRefused) {
  // "other" comes from the trusted authority but is made out for another host, so the comparison
  // of names or addresses fails. "stranger" fails earlier, at its issuer, and thus with the same
  // text for both hosts.
  const struct {
    const char* Cert;
    const char* Host;
    const char* Error;
  } cases[] = {
      {"other", "localhost", "hostname mismatch"},
      {"other", "127.0.0.1", "IP address mismatch"},
      {"stranger", "localhost", "unable to get local issuer certificate"},
      {"stranger", "127.0.0.1", "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Cert << " certificate, host " << c.Host);
    TPyServer server;
    START_OR_SKIP(server, CertArgs(c.Cert));
    TWsLink link;
    TRecorder rec(link);
    link.Connect(c.Host, server.Port, "/ws", true);
    // The refusal is the first and only event: "open" must not be reported for a server whose
    // certificate was not accepted.
    ASSERT_TRUE(PollForEvents(rec, 1));
    PollIdle(link);
    EXPECT_EQ(rec.Events, std::vector<std::string>{"closed:" + SecureFailure(c.Host, server.Port, c.Error)});
  }
}

// A TLS record that has only partly arrived must neither end the connection
// nor keep a Send of the main thread (or the write of its frame) waiting for
// the rest of it.
TEST_F(WsTls, PartOfARecordIsWaitedForWhileSendsGetThrough) {
  TScriptServer srv;
  srv.UseTls(In("good.pem"), In("good.key"));
  TWsLink link;
  TRecorder rec(link);
  link.Connect("localhost", srv.Port, "/ws", true);
  srv.Accept();
  srv.Write(srv.Accepting());
  ASSERT_TRUE(PollForEvents(rec, 1));
  ASSERT_EQ(rec.Events, std::vector<std::string>{"open"});
  // Encrypted but not yet sent, so the test can cut it. TLS numbers its records, so the server
  // must write nothing else until the second half is out.
  const std::string records = srv.Seal(Text("across the cut"));
  srv.WriteRaw(records.substr(0, records.size() / 2));
  ASSERT_TRUE(srv.WaitLinkHasRead());
  // The reader now waits for the rest of the record; the frame can only go
  // out once that read has given up the lock without ending the connection.
  // (Sent from a helper thread so that a Send stuck behind the read cannot
  // hang the test; the rest of the record sets it free.)
  auto sending = std::async(std::launch::async, [&] { link.Send("meanwhile"); });
  const bool through = sending.wait_for(Patience) == std::future_status::ready;
  // Deliberately not an ASSERT: returning here would skip the second half of the record, and the
  // future's destructor would then wait for a Send that nothing sets free.
  EXPECT_TRUE(through) << "Send waited for the rest of the record";
  if (through) {
    EXPECT_EQ(srv.ReadFrame().Payload, "meanwhile");
  }
  // Sent whether or not the Send got through, and before the wait below, which may depend on it.
  srv.WriteRaw(records.substr(records.size() / 2));
  sending.wait();
  if (!through) return;
  ASSERT_TRUE(PollForEvents(rec, 2));
  // A TLS peer that just drops TCP ends the stream like a plain one.
  srv.EndStream();
  ASSERT_TRUE(PollForEvents(rec, 3));
  PollIdle(link);
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"open", "line:across the cut", "closed:"}));
}

TEST_F(WsTls, PlainServerAskedForTlsGivesTheHintAboutPort443) {
  TPyServer server;
  START_OR_SKIP(server, std::vector<std::string>{});
  TWsLink link;
  TRecorder rec(link);
  link.Connect("127.0.0.1", server.Port, "/ws", true);
  ASSERT_TRUE(PollForEvents(rec, 1));
  PollIdle(link);
  ASSERT_EQ(rec.Events.size(), 1u);
  // The wording of the TLS error is left open. The "@" marks its place in the expected message,
  // which is then split there into a head and a tail to compare separately.
  const std::string full = SecureFailure("127.0.0.1", server.Port, "@");
  const std::string head = "closed:" + full.substr(0, full.find('@'));
  const std::string tail = full.substr(full.find('@') + 1);
  const std::string& got = rec.Events[0];
  EXPECT_EQ(got.substr(0, head.size()), head) << got;
  // Asks for at least two characters between head and tail. It also guarantees that the string is
  // long enough for the tail to be cut from its end.
  ASSERT_GT(got.size(), head.size() + tail.size() + 1) << "the TLS error text is missing: " << got;
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;
}

}  // namespace
