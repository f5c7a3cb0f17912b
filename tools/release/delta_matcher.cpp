/*
 * Walks the target once from front to back, looking at each position for a long enough run of
 * bytes that also occurs in the base. The base is indexed before the walk starts and the index
 * does not change afterwards. For every match, the bytes passed over since the last copy go out
 * first as an insert, then the copy itself. pending_ marks the first target byte no instruction
 * covers yet, so the instructions join up without gaps or overlaps. Each copy also updates the
 * recent distances that the next search starts from.
 */
#include "release/delta_matcher.h"

#include <algorithm>
#include <array>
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

std::uint32_t hash_at(const std::uint8_t* p, int bits) {
  // Keeps the top `bits` bits of the product, where the multiplication has mixed in all 8 bytes:
  // with 16 bits the shift is 48 and the result is 0 to 65,535. Eight bytes must be readable at p.
  return static_cast<std::uint32_t>((load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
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

// The base index: chains of earlier positions with the same hash of their first 8 bytes.
class BaseIndex {
 public:
  explicit BaseIndex(std::span<const std::uint8_t> base) : base_(base) {
    // A base under 8 bytes has no position to hash; the test also keeps the unsigned subtraction
    // from wrapping.
    const std::size_t positions = base.size() >= kHashBytes ? base.size() - kHashBytes + 1 : 0;
    bits_ = 16;
    while (bits_ < 24 && (std::size_t{1} << bits_) < positions) ++bits_;
    head_.assign(std::size_t{1} << bits_, kNoPosition);
    previous_.resize(positions);
    for (std::size_t i = 0; i < positions; ++i) {
      const std::uint32_t h = hash_at(base.data() + i, bits_);
      // Each position goes in front of its chain, so a search meets the highest base offsets first
      // and chain_depth cuts off the lowest.
      previous_[i] = head_[h];
      head_[h] = static_cast<std::uint32_t>(i);
    }
  }
  std::uint32_t first(const std::uint8_t* p) const { return head_[hash_at(p, bits_)]; }
  std::uint32_t next(std::uint32_t position) const { return previous_[position]; }

 private:
  std::span<const std::uint8_t> base_;
  int bits_ = 16;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> previous_;
};

class Matcher {
 public:
  Matcher(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, const MatchSettings& settings)
      : base_(base), target_(target), settings_(settings), index_(base) {}

  std::vector<DeltaInstruction> run() {
    std::size_t p = 0;
    const std::size_t end = target_.size();
    while (p + kHashBytes <= end) {
      Candidate best = find(p);
      if (best.length == 0) {
        ++p;
        continue;
      }
      // Grow the copy backwards over bytes still waiting to be inserted.
      while (p > pending_ && best.base_offset > 0 && base_[best.base_offset - 1] == target_[p - 1]) {
        --p;
        --best.base_offset;
        ++best.length;
      }
      // Comes after the backward growth, so the insert stops at the lowered p and leaves those
      // bytes to the copy.
      emit_insert(p);
      emit_copy(p, best);
      p += best.length;
      pending_ = p;
    }
    emit_insert(end);
    return std::move(out_);
  }

 private:
  struct Candidate {
    std::size_t length = 0;
    std::uint64_t base_offset = 0;
  };

  std::size_t match_length(std::size_t p, std::uint64_t q) const {
    return forward_match(target_.data() + p, base_.data() + q,
                         std::min<std::size_t>(target_.size() - p, base_.size() - static_cast<std::size_t>(q)));
  }

  Candidate find(std::size_t p) const {
    Candidate best;
    // Distances of the last copies first: after a small change the old alignment resumes.
    for (const std::int64_t distance : recent_) {
      const std::int64_t q = static_cast<std::int64_t>(p) + distance;
      if (q < 0 || static_cast<std::uint64_t>(q) >= base_.size()) continue;
      const std::size_t length = match_length(p, static_cast<std::uint64_t>(q));
      if (length >= settings_.min_repeat_match && length > best.length)
        best = {length, static_cast<std::uint64_t>(q)};
    }
    if (best.length >= 64) return best;
    std::size_t found = 0;
    std::uint64_t found_at = 0;
    std::uint32_t depth = settings_.chain_depth;
    for (std::uint32_t q = index_.first(target_.data() + p); q != kNoPosition && depth > 0;
         q = index_.next(q), --depth) {
      const std::size_t limit = std::min<std::size_t>(target_.size() - p, base_.size() - q);
      // A longer match must also agree at index `found`, so one byte rules out most candidates
      // before the full comparison. A skipped candidate still uses up depth.
      if (found > 0 && (found >= limit || base_[q + found] != target_[p + found])) continue;
      const std::size_t length = forward_match(target_.data() + p, base_.data() + q, limit);
      if (length > found) {
        found = length;
        found_at = q;
        if (length >= 4096) break;
      }
    }
    // A fresh place must win by more than 8 bytes: against a recent match of 30, a found length of
    // 38 loses and 39 wins.
    if (found >= settings_.min_new_match && found > best.length + 8) best = {found, found_at};
    return best;
  }

  void emit_insert(std::size_t until) {
    while (pending_ < until) {
      const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(until - pending_, kMaxPiece));
      out_.push_back({true, piece, 0, pending_});
      pending_ += piece;
    }
  }

  void emit_copy(std::size_t p, const Candidate& copy) {
    out_.push_back({false, static_cast<std::uint32_t>(copy.length), static_cast<std::uint32_t>(copy.base_offset), p});
    const std::int64_t distance = static_cast<std::int64_t>(copy.base_offset) - static_cast<std::int64_t>(p);
    auto known = std::find(recent_.begin(), recent_.end(), distance);
    // An unknown distance takes over the last slot: with {5, 0, -8, 12}, a new 7 gives {7, 5, 0,
    // -8}, while a repeated -8 gives {-8, 5, 0, 12}.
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
