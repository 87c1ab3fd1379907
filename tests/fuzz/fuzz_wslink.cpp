// Fuzz target for what the WebSocket link reads from the server: the
// response to the opening request and the frames after it, read the way the
// link's thread reads them, as the bytes arrive.
//
// Input: the bytes the server sends. When they start with "HTTP/" they begin
// with the response to a request made with Key (whose accept value a seed
// can carry); otherwise the connection is taken as open and they are frames.
//
// The same bytes are read whole, in small pieces and in pieces the size of
// network reads: what the link makes of them (the lines, pings, the end and
// its reason) must not depend on how they were cut, the bytes it holds for an
// unfinished frame or header must stay bounded, and every reason it would
// show must be clean text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzText.h"
#include "WsProtocol.h"

namespace {

constexpr std::string_view Key = "dGhlIHNhbXBsZSBub25jZQ==";
// The link's bound on text not yet handed over, scaled down so that inputs
// of fuzzing size reach it; each line costs this much besides its bytes.
constexpr size_t InboxLimit = 4096;
constexpr size_t LineCost = 32;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_wslink: %s\n", what);
  std::abort();
}

class TRecorder : public TWsFrameSink {
public:
  bool Text(std::string_view payload) override {
    Check(!Ended, "a frame after the end");
    Inbox += payload.size() + LineCost;
    if (Inbox > InboxLimit) {
      End("flood");
      return false;
    }
    Log.push_back("text:" + std::string(payload));
    return true;
  }
  bool Ping(std::string_view payload) override {
    Check(!Ended, "a ping after the end");
    Check(payload.size() <= WsMaxControlPayload, "a ping longer than a control frame");
    Log.push_back("ping:" + std::string(payload));
    return true;
  }
  void Close(std::string_view payload) override {
    Check(!Ended, "a close after the end");
    Check(payload.size() <= WsMaxControlPayload, "a close longer than a control frame");
    const std::string reason = WsCloseReason(payload);
    Check(!reason.empty() && fuzztext::Clean(reason, 200), "close reason not clean text");
    End("close:" + reason);
  }
  void Refuse(TWsCut cut) override {
    Check(!Ended, "a refusal after the end");
    Check(cut == wcBad || cut == wcTooLong, "refused for no reason");
    End(cut == wcBad ? "bad frame" : "long frame");
  }
  void End(const std::string& why) {
    Ended = true;
    Log.push_back("end:" + why);
  }

  std::vector<std::string> Log;
  bool Ended = false;
  size_t Inbox = 0;
};

// The link's reading of one connection, fed piece by piece.
class TReader {
public:
  explicit TReader(bool handshake) : InHead(handshake) {}

  void Feed(std::string_view piece) {
    if (Sink.Ended) return;
    if (InHead) {
      Head.append(piece);
      size_t headerEnd = 0;
      const TWsHeadCut cut = WsCutResponseHead(Head, headerEnd);
      if (cut == whNeedMore) {
        Check(Head.size() <= WsMaxResponseHeader, "an unfinished header past its limit");
        return;
      }
      if (cut == whTooLong) return Sink.End("not our server");
      Check(headerEnd >= 4 && headerEnd <= WsMaxResponseHeader && headerEnd <= Head.size() &&
                std::string_view(Head).substr(headerEnd - 4, 4) == "\r\n\r\n",
            "header end not just after a blank line");
      const std::string_view head = std::string_view(Head).substr(0, headerEnd);
      if (!WsUpgradeAccepted(head, Key)) {
        const std::string status = WsResponseStatus(head);
        Check(fuzztext::Clean(status, 80), "status quoted is not clean text");
        return Sink.End("refused:" + status);
      }
      Sink.Log.push_back("open");
      InHead = false;
      piece = std::string_view(Head).substr(headerEnd);
      Buffer.clear();
    }
    Buffer.append(piece);
    const size_t used = WsReadFrames(Buffer, Sink);
    Check(used <= Buffer.size(), "read past the bytes received");
    Buffer.erase(0, used);
    // A 16-bit length and no mask: no frame the link waits for is longer.
    Check(Sink.Ended || Buffer.size() < 4 + 65535, "an unfinished frame longer than any frame");
  }

  std::vector<std::string> Finish() {
    if (!Sink.Ended) Sink.Log.push_back(InHead ? "waiting for the header" : "open, waiting");
    return Sink.Log;
  }

private:
  bool InHead;
  std::string Head;
  std::string Buffer;
  TRecorder Sink;
};

std::vector<std::string> ReadInPieces(std::string_view input, bool handshake, size_t maxPiece) {
  TReader reader(handshake);
  uint32_t state = static_cast<uint32_t>(input.size()) * 2654435761u + static_cast<uint32_t>(maxPiece);
  size_t at = 0;
  while (at < input.size()) {
    state = state * 1664525u + 1013904223u;
    const size_t n = maxPiece == 0 ? input.size() : 1 + (state >> 8) % maxPiece;
    reader.Feed(input.substr(at, n));
    at += n;
  }
  return reader.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool handshake = input.starts_with("HTTP/");
  const std::vector<std::string> whole = ReadInPieces(input, handshake, 0);
  Check(ReadInPieces(input, handshake, 7) == whole, "small pieces read differently");
  Check(ReadInPieces(input, handshake, 1500) == whole, "network-sized pieces read differently");
  return 0;
}
