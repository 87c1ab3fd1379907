// The buffers of one read or write, held in place rather than in a vector
// made for each: Beast passes one to three. A read or write of "some" bytes
// may move fewer than it is offered, so a longer sequence is cut to its first
// MaxBuffers non-empty buffers and the caller's loop offers the rest again.
#pragma once

#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>

template <class TBuffer>
class TBufferList {
public:
  static constexpr size_t MaxBuffers = 4;

  template <class TBuffers>
  explicit TBufferList(const TBuffers& buffers) {
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end && Count < MaxBuffers; ++it) {
      const TBuffer buffer(*it);
      if (buffer.size() > 0) Items[Count++] = buffer;
    }
  }

  const TBuffer* begin() const { return Items.data(); }
  const TBuffer* end() const { return Items.data() + Count; }

private:
  std::array<TBuffer, MaxBuffers> Items{};
  size_t Count = 0;
};
