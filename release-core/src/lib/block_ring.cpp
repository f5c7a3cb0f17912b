/*
 * Passes blocks from one thread to another with two counters that only grow; their difference is
 * the number of slots in use.
 */
#include "lib/block_ring.h"

namespace molvane {

BlockRing::BlockRing(std::size_t block_size) : storage_(block_size * kSlots), block_size_(block_size) {}

std::span<std::uint8_t> BlockRing::next_free() {
  std::unique_lock lock(mutex_);
  // With published_ at 18 and released_ at 2 all 16 slots are taken; one release frees slot 18 %
  // 16 = 2.
  changed_.wait(lock, [&] { return published_ - released_ < kSlots; });
  return {storage_.data() + (published_ % kSlots) * block_size_, block_size_};
}

void BlockRing::publish(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    sizes_[published_ % kSlots] = size;
    ++published_;
  }
  changed_.notify_all();
}

void BlockRing::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::span<const std::uint8_t> BlockRing::next_filled() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return published_ > released_ || closed_; });
  // Reached with equal counters only after close, so blocks still waiting are handed out first.
  if (published_ == released_) return {};
  const std::size_t slot = released_ % kSlots;
  return {storage_.data() + slot * block_size_, sizes_[slot]};
}

void BlockRing::release() {
  {
    std::lock_guard lock(mutex_);
    ++released_;
  }
  changed_.notify_all();
}

}  // namespace molvane
