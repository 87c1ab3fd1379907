// The server's output path below the room logic: lines shared by their
// recipients and held back in order, and the pieces a connection's reads and
// writes pass through without allocating (their handlers, buffers and
// operation memory).
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "BufferList.h"
#include "ErasedHandler.h"
#include "HeldOutput.h"
#include "OpMemory.h"
#include "SharedLine.h"

namespace {

// ------------------------------------------------------------ shared lines

TEST(SharedLine, CopiesShareTheBytesAndOutliveTheOriginal) {
  const std::string text(300, 'x');
  TSharedLine copy;
  {
    const TSharedLine line(text);
    copy = line;
    EXPECT_TRUE(copy.SameAs(line));
    EXPECT_EQ(copy.Text().data(), line.Text().data());
  }
  EXPECT_EQ(copy.Text(), text);
  EXPECT_EQ(copy.Size(), text.size());

  TSharedLine moved(std::move(copy));
  EXPECT_EQ(moved.Text(), text);
  EXPECT_EQ(copy.Size(), 0u);  // a moved-from line is empty
  EXPECT_EQ(TSharedLine("").Text(), "");
  EXPECT_FALSE(TSharedLine("a").SameAs(TSharedLine("a")));
}

// ------------------------------------------------------------ held output

// What reached the transport, with the buffer each line came in.
struct TSent {
  TConnId Id;
  std::string Text;  // the line, or "close CODE REASON"
  TSharedLine Line;
};

class TRecorder final : public TServerOutput {
public:
  void SendLine(TConnId id, const std::string& line) override { Sent.push_back({id, line, {}}); }
  void SendShared(TConnId id, const TSharedLine& line) override {
    Sent.push_back({id, std::string(line.Text()), line});
  }
  void CloseConn(TConnId id, TCloseCode code, const std::string& reason) override {
    Sent.push_back({id, "close " + std::to_string(code) + " " + reason, {}});
  }
  std::vector<TSent> Sent;
};

TEST(HeldOutput, KeepsOrderAndSharesOneBufferAmongConsecutiveRecipients) {
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "holding" : "passing through");
    TRecorder out;
    THeldOutput held(out, holding);
    // A room's move to three seats, a line for one of them, the same text
    // again after it, a close, then the move line once more.
    held.SendLine(1, "mv 3 0 d 2 77");
    held.SendLine(2, "mv 3 0 d 2 77");
    held.SendLine(3, "mv 3 0 d 2 77");
    held.SendLine(2, "clock 1 30");
    held.SendLine(1, "mv 3 0 d 2 77");
    held.CloseConn(3, ccPolicy, "refused");
    held.SendLine(4, "mv 3 0 d 2 77");
    EXPECT_EQ(out.Sent.empty(), holding);
    EXPECT_EQ(held.Held(), holding ? 7u : 0u);
    held.Release(held.Held());
    EXPECT_EQ(held.Held(), 0u);

    const std::vector<std::pair<TConnId, std::string>> want = {
        {1, "mv 3 0 d 2 77"}, {2, "mv 3 0 d 2 77"}, {3, "mv 3 0 d 2 77"},   {2, "clock 1 30"},
        {1, "mv 3 0 d 2 77"}, {3, "close 1008 refused"}, {4, "mv 3 0 d 2 77"},
    };
    ASSERT_EQ(out.Sent.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(out.Sent[i].Id, want[i].first) << i;
      EXPECT_EQ(out.Sent[i].Text, want[i].second) << i;
    }
    // One buffer for the run of three, a new one once another line came
    // between; a close does not end a run.
    EXPECT_TRUE(out.Sent[1].Line.SameAs(out.Sent[0].Line));
    EXPECT_TRUE(out.Sent[2].Line.SameAs(out.Sent[0].Line));
    EXPECT_FALSE(out.Sent[4].Line.SameAs(out.Sent[0].Line));
    EXPECT_TRUE(out.Sent[6].Line.SameAs(out.Sent[4].Line));
    held.Release(7);
    EXPECT_EQ(out.Sent.size(), want.size());  // nothing twice
  }
}

// A line another node's store kept goes out at once, unless something is
// held for its connection, which it then follows; what is silenced stops
// holding it back.
TEST(HeldOutput, LinesKeptElsewhereOvertakeOnlyOtherConnections) {
  TRecorder out;
  THeldOutput held(out, true);
  held.CountPerConnection();
  held.SendLine(1, "err not yet");
  held.PassOn(2, "mv 4");  // nothing held for 2: out now
  held.PassOn(1, "mv 4");  // behind 1's own line
  ASSERT_EQ(out.Sent.size(), 1u);
  EXPECT_EQ(out.Sent[0].Id, 2u);
  held.Release(held.Held());
  ASSERT_EQ(out.Sent.size(), 3u);
  EXPECT_EQ(out.Sent[1].Text, "err not yet");
  EXPECT_EQ(out.Sent[2].Text, "mv 4");
  held.PassOn(1, "mv 5");  // nothing held any more
  EXPECT_EQ(out.Sent.size(), 4u);

  held.SendLine(3, "room X");
  held.Silence(std::unordered_set<TConnId>{3});
  held.PassOn(3, "mv 6");
  EXPECT_EQ(out.Sent.size(), 5u);
  held.Release(held.Held());
  EXPECT_EQ(out.Sent.size(), 5u) << "a silenced line never goes";
}

// ------------------------------------------------------------ handlers

TEST(ErasedHandler, CallsOnceAndLetsGoOfItsHandlerWhateverItsSize) {
  using TDone = TErasedHandler<int, std::string>;
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "larger than the blocks kept for reuse" : "small");
    auto owned = std::make_shared<int>(0);
    std::string got;
    const auto make = [&]() -> TDone {
      auto call = [owned, &got](int n, std::string s) { got = std::to_string(n) + s + std::to_string(*owned); };
      if (!big) return TDone(std::move(call));
      const std::array<char, MaxKeptBlockBytes> ballast{};
      return TDone([call = std::move(call), ballast](int n, std::string s) { call(n + ballast[0], std::move(s)); });
    };
    TDone first = make();
    TDone done(std::move(first));  // moved as Asio and Beast do, before the call
    *owned = 7;
    EXPECT_EQ(owned.use_count(), 2);
    done(4, "-");
    EXPECT_EQ(got, "4-7");
    EXPECT_EQ(owned.use_count(), 1);  // gone with the call
  }

  // Never called: the handler goes with it.
  auto owned = std::make_shared<int>(0);
  { TDone unused([owned](int, std::string) {}); }
  EXPECT_EQ(owned.use_count(), 1);
}

// ------------------------------------------------------------ buffers

TEST(BufferList, KeepsTheFirstNonEmptyBuffersInOrder) {
  const struct {
    std::vector<size_t> Sizes;
    std::vector<size_t> Kept;
  } cases[] = {
      {{}, {}},
      {{0, 0}, {}},
      {{5}, {5}},
      {{0, 3, 0, 4}, {3, 4}},
      {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
      {{0, 1, 0, 2, 3, 0, 4, 5}, {1, 2, 3, 4}},
  };
  static char bytes[64];
  for (const auto& c : cases) {
    std::vector<boost::asio::const_buffer> given;
    size_t at = 0;
    for (size_t size : c.Sizes) {
      given.emplace_back(bytes + at, size);
      at += size;
    }
    const TBufferList<boost::asio::const_buffer> list(given);
    std::vector<size_t> kept;
    for (const boost::asio::const_buffer& b : list) {
      kept.push_back(b.size());
      // Each kept buffer is the one given, not a copy of its bytes.
      EXPECT_GE(static_cast<const char*>(b.data()), bytes);
    }
    EXPECT_EQ(kept, c.Kept);
    EXPECT_EQ(boost::asio::buffer_size(list), [&] {
      size_t total = 0;
      for (size_t size : c.Kept) total += size;
      return total;
    }());
  }
  // A single buffer is a sequence of one.
  char one[3];
  const TBufferList<boost::asio::mutable_buffer> single(boost::asio::buffer(one));
  EXPECT_EQ(boost::asio::buffer_size(single), 3u);
}

// ------------------------------------------------------------ operation memory

TEST(OpMemory, AFreedBlockServesTheNextRequestOfItsSize) {
  // Sizes as a read's or a write's operation has them, and a large one.
  for (const size_t bytes : {size_t{200}, size_t{700}, MaxKeptBlockBytes}) {
    SCOPED_TRACE(bytes);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(AllocateOpMemory(bytes));
    for (void* block : blocks) {
      std::memset(block, 0xAB, bytes);  // all of it is usable
      FreeOpMemory(block, bytes);
    }
    // The last freed comes back first, for a request of a size near it too.
    EXPECT_EQ(AllocateOpMemory(bytes - 1), blocks.back());
    FreeOpMemory(blocks.back(), bytes - 1);
  }
}

}  // namespace
