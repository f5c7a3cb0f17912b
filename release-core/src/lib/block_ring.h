// A small fixed ring of equal buffers between two threads: one thread fills them in order,
// the other consumes them in the same order, and a buffer is filled again only after the
// consumer has let it go. Memory is the buffers, allocated once.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace molvane {

class BlockRing {
 public:
  // With 65,536-byte blocks, 1 MiB: enough slack that neither thread waits when the other
  // is briefly descheduled.
  static constexpr std::size_t kSlots = 16;

  explicit BlockRing(std::size_t block_size);
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  // Filling side. The next buffer to fill, once the consumer has released it.
  [[nodiscard]] std::span<std::uint8_t> next_free();
  // Hands the first `size` bytes of the buffer from next_free to the consumer; the filling
  // side may go on reading them until it asks for this buffer again.
  void publish(std::size_t size);
  // No more blocks: the consumer ends after the ones already published.
  void close();

  // Consuming side. The next published block, or an empty span once the ring is closed
  // and drained.
  [[nodiscard]] std::span<const std::uint8_t> next_filled();
  // Gives the block from next_filled back for filling.
  void release();

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t block_size_;
  std::array<std::size_t, kSlots> sizes_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;  // blocks handed over so far
  std::uint64_t released_ = 0;   // blocks given back so far
  bool closed_ = false;
};

}  // namespace molvane
