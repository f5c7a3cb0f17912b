#include "release/delta_matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace molvane::release_tool {
namespace {

constexpr std::size_t kHashBytes = 8;
constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxPiece = 0x7FFFFFFFu;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Length of the common run of a[...] and b[...], at most `limit`.
std::size_t forward_match(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    const std::uint64_t diff = load64(a + n) ^ load64(b + n);
    // The lowest set bit lies in the first differing byte, given little-endian loads: a diff of
    // 0x120000 has 17 trailing zero bits, and 17 / 8 = 2 bytes match.
    if (diff != 0) return n + static_cast<std::size_t>(__builtin_ctzll(diff) / 8);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Length of the common run ending just before a and b, at most `limit`.
std::size_t backward_match(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && a[-1 - static_cast<std::ptrdiff_t>(n)] == b[-1 - static_cast<std::ptrdiff_t>(n)]) ++n;
  return n;
}

// The base index: for every 16th base position, the hash of its 8 bytes. Any common run of
// 23 bytes or more holds such a position, and a match found there is grown backwards, so
// the sparse index misses no copy the matcher would take. The table has one 32-bit slot per
// indexed position, in buckets of one cache line: a slot holds the position's number and a
// few more bits of its hash, so a look-up reads one line and the base only where the hash
// agrees. A bucket keeps one position per hash (the latest), and the 16 latest hashes when
// more fall into it. A quarter to half a byte per base byte (the bucket count is a power
// of two).
class BaseIndex {
 public:
  static constexpr std::size_t kStride = 16;
  static constexpr std::size_t kBucketSlots = 16;

  explicit BaseIndex(std::span<const std::uint8_t> base) : base_(base) {
    const std::size_t samples = base.size() >= kHashBytes ? (base.size() - kHashBytes) / kStride + 1 : 0;
    std::size_t buckets = 1;
    while (buckets * kBucketSlots < samples) buckets *= 2;
    bucket_shift_ = 64 - std::countr_zero(buckets);
    // Slots hold sample number + 1 (0 is empty) above the tag.
    tag_bits_ = 32 - std::max(1, static_cast<int>(std::bit_width(samples)));
    storage_.assign(buckets * kBucketSlots + kBucketSlots, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    table_ = storage_.data() + ((64 - address % 64) % 64) / sizeof(std::uint32_t);

    constexpr std::size_t kAhead = 8;  // buckets fetched ahead of their use
    for (std::size_t i = 0; i < samples; ++i) {
      if (i + kAhead < samples) __builtin_prefetch(bucket(hash(base.data() + (i + kAhead) * kStride)), 1);
      insert(i);
    }
  }

  void prefetch(const std::uint8_t* p) const { __builtin_prefetch(bucket(hash(p))); }

  // The indexed base position whose 8 bytes may equal p's, or kNoPosition.
  std::uint32_t find(const std::uint8_t* p) const {
    const std::uint64_t h = hash(p);
    const std::uint32_t tag = tag_of(h);
    const std::uint32_t* slots = bucket(h);
    for (std::size_t k = 0; k < kBucketSlots; ++k) {
      const std::uint32_t slot = slots[k];
      if (slot == 0) break;
      if ((slot & tag_mask()) == tag) return static_cast<std::uint32_t>(((slot >> tag_bits_) - 1) * kStride);
    }
    return kNoPosition;
  }

 private:
  static std::uint64_t hash(const std::uint8_t* p) { return load64(p) * 0x9E3779B97F4A7C15ull; }
  std::uint32_t tag_mask() const { return (std::uint32_t{1} << tag_bits_) - 1; }
  // The tag comes from bits the bucket number does not use, mixed again: the low bits of
  // the product depend on the first bytes only.
  std::uint32_t tag_of(std::uint64_t h) const {
    const std::uint64_t mixed = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::uint32_t>(mixed >> 40) & tag_mask();
  }
  std::uint32_t* bucket(std::uint64_t h) const {
    const std::size_t number = bucket_shift_ == 64 ? 0 : static_cast<std::size_t>(h >> bucket_shift_);
    return table_ + number * kBucketSlots;
  }

  // Newest first: the sample goes to the front, over its own hash's older slot when the
  // bucket has one, else pushing the oldest out.
  void insert(std::size_t sample) {
    const std::uint64_t h = hash(base_.data() + sample * kStride);
    const std::uint32_t tag = tag_of(h);
    std::uint32_t* slots = bucket(h);
    std::size_t k = 0;
    while (k + 1 < kBucketSlots && slots[k] != 0 && (slots[k] & tag_mask()) != tag) ++k;
    std::memmove(slots + 1, slots, k * sizeof(std::uint32_t));
    slots[0] = static_cast<std::uint32_t>((sample + 1) << tag_bits_) | tag;
  }

  std::span<const std::uint8_t> base_;
  int bucket_shift_ = 64;
  int tag_bits_ = 0;
  std::vector<std::uint32_t> storage_;
  std::uint32_t* table_ = nullptr;  // storage_ from its first cache-line boundary
};

class Matcher {
 public:
  Matcher(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, const MatchSettings& settings)
      : base_(base), target_(target), settings_(settings), index_(base) {
    // Room for one instruction per 16 target bytes, reserved once: more than real pairs need
    // (a binary changed every 50 bytes throughout needs one per 25), so the list does not
    // move to a larger copy of itself while the index is held; its pages are touched only as
    // instructions are written.
    out_.reserve(target.size() / 16 + 2);
  }

  std::vector<DeltaInstruction> run() {
    std::size_t p = 0;
    const std::size_t end = target_.size();
    while (p + kHashBytes <= end) {
      if (p + 2 * kHashBytes <= end) index_.prefetch(target_.data() + p + kHashBytes);
      const Candidate best = find(p);
      if (best.length == 0) {
        ++p;
        continue;
      }
      emit_insert(best.start);
      emit_copy(best);
      p = best.start + best.length;
      pending_ = p;
    }
    emit_insert(end);
    return std::move(out_);
  }

 private:
  struct Candidate {
    std::size_t start = 0;  // in the target
    std::size_t base_offset = 0;
    std::size_t length = 0;
  };

  // The copy from base q to target p, grown backwards over bytes still waiting to be inserted.
  Candidate grown(std::size_t p, std::size_t q) const {
    const std::size_t forward =
        forward_match(target_.data() + p, base_.data() + q, std::min(target_.size() - p, base_.size() - q));
    if (forward == 0) return {};
    const std::size_t back = backward_match(target_.data() + p, base_.data() + q, std::min(p - pending_, q));
    return {p - back, q - back, back + forward};
  }

  Candidate find(std::size_t p) const {
    Candidate best;
    // Distances of the last copies first: after a small change the old alignment resumes.
    for (const std::int64_t distance : recent_) {
      const std::int64_t q = static_cast<std::int64_t>(p) + distance;
      if (q < 0 || static_cast<std::uint64_t>(q) >= base_.size()) continue;
      const Candidate repeat = grown(p, static_cast<std::size_t>(q));
      if (repeat.length >= settings_.min_repeat_match && repeat.length > best.length) best = repeat;
    }
    if (best.length >= 64) return best;
    const std::uint32_t q = index_.find(target_.data() + p);
    if (q == kNoPosition) return best;
    const Candidate fresh = grown(p, q);
    if (fresh.length >= settings_.min_new_match && fresh.length > best.length + 8) best = fresh;
    return best;
  }

  void emit_insert(std::size_t until) {
    while (pending_ < until) {
      const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(until - pending_, kMaxPiece));
      out_.push_back({true, piece, 0, static_cast<std::uint32_t>(pending_)});
      pending_ += piece;
    }
  }

  void emit_copy(const Candidate& copy) {
    out_.push_back({false, static_cast<std::uint32_t>(copy.length), static_cast<std::uint32_t>(copy.base_offset),
                    static_cast<std::uint32_t>(copy.start)});
    const std::int64_t distance = static_cast<std::int64_t>(copy.base_offset) - static_cast<std::int64_t>(copy.start);
    auto known = std::find(recent_.begin(), recent_.end(), distance);
    if (known == recent_.end()) known = recent_.end() - 1;
    std::rotate(recent_.begin(), known, known + 1);
    recent_[0] = distance;
  }

  std::span<const std::uint8_t> base_;
  std::span<const std::uint8_t> target_;
  MatchSettings settings_;
  BaseIndex index_;
  std::array<std::int64_t, 4> recent_{0, 0, 0, 0};
  std::size_t pending_ = 0;
  std::vector<DeltaInstruction> out_;
};

}  // namespace

std::vector<DeltaInstruction> match_delta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target,
                                          const MatchSettings& settings) {
  return Matcher(base, target, settings).run();
}

}  // namespace molvane::release_tool
