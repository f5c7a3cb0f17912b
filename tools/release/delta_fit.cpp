#include "release/delta_fit.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace molvane::release_tool {
namespace {

// Rough compressed sizes of the instruction words, in bytes, as measured on the streams of
// real binaries: a copy word (length and absolute offset) and an insert's length word.
constexpr double kCopyWordCost = 3.0;
constexpr double kInsertWordCost = 0.5;

// What inserted bytes cost depends on where they come from: relocation tables and padding
// shrink to a fraction, fresh code hardly at all. Each 16 KiB block of the target gets its
// own price per byte, from compressing the block alone, when a copy there first asks.
constexpr std::size_t kPriceBlock = 16384;
// A copy this long is never carried as inserted bytes unless the limit leaves no choice, so
// its bytes are priced as stored, unread.
constexpr std::uint32_t kLongCopy = 4096;

class BytePrices {
 public:
  explicit BytePrices(std::span<const std::uint8_t> target)
      : target_(target), prices_((target.size() + kPriceBlock - 1) / kPriceBlock, -1.0f) {}

  double of_block(std::size_t block) {
    float& price = prices_[block];
    if (price < 0) {
      const std::size_t size = std::min(kPriceBlock, target_.size() - block * kPriceBlock);
      if (out_.empty()) out_.resize(compressBound(kPriceBlock));
      uLongf packed = static_cast<uLongf>(out_.size());
      if (compress2(out_.data(), &packed, target_.data() + block * kPriceBlock, static_cast<uLong>(size), 6) != Z_OK)
        packed = static_cast<uLongf>(size);
      price = static_cast<float>(packed) / static_cast<float>(size);
    }
    return price;
  }

 private:
  std::span<const std::uint8_t> target_;
  std::vector<float> prices_;  // negative until asked for
  std::vector<std::uint8_t> out_;
};

// What carrying one instruction's bytes as inserted data adds. An insert's bytes are
// inserted in every plan, so they add nothing that tells plans apart.
double insert_price(const DeltaInstruction& instruction, BytePrices& prices) {
  if (instruction.insert) return 0;
  if (instruction.length >= kLongCopy) return instruction.length;
  double total = 0;
  std::uint64_t at = instruction.target_offset;
  const std::uint64_t end = at + instruction.length;
  while (at < end) {
    const std::uint64_t block = at / kPriceBlock;
    const std::uint64_t next = std::min(end, (block + 1) * kPriceBlock);
    total += prices.of_block(static_cast<std::size_t>(block)) * static_cast<double>(next - at);
    at = next;
  }
  return total;
}

// The cheapest plan when every instruction costs `penalty` on top of its bytes: a pass over
// the instructions with two states (the last one written is a copy, or an open insert that
// can take more bytes). `as_insert` receives the choices when given; returns the count.
std::size_t cheapest_plan(const std::vector<DeltaInstruction>& in, const std::vector<float>& insert_cost,
                          double penalty, std::vector<std::uint8_t>* as_insert) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  struct State {
    double cost;
    std::size_t count;
  };
  State after_copy{0, 0}, after_insert{kNever, 0};
  // Per instruction, which state each choice came from: bit 0 for "kept as copy", bit 1 for
  // "carried as insert"; set = from the insert state.
  std::vector<std::uint8_t> came_from;
  if (as_insert) came_from.resize(in.size());
  for (std::size_t k = 0; k < in.size(); ++k) {
    State copy{kNever, 0};
    std::uint8_t from = 0;
    if (!in[k].insert) {
      const bool from_insert = after_insert.cost < after_copy.cost;
      const State& before = from_insert ? after_insert : after_copy;
      copy = {before.cost + kCopyWordCost + penalty, before.count + 1};
      if (from_insert) from |= 1;
    }
    const double open = after_copy.cost + kInsertWordCost + penalty + insert_cost[k];
    const double extend = after_insert.cost + insert_cost[k];
    State insert = open <= extend ? State{open, after_copy.count + 1} : State{extend, after_insert.count};
    if (open > extend) from |= 2;
    after_copy = copy;
    after_insert = insert;
    if (as_insert) came_from[k] = from;
  }
  bool in_insert = after_insert.cost < after_copy.cost;
  const std::size_t count = in_insert ? after_insert.count : after_copy.count;
  if (as_insert) {
    as_insert->assign(in.size(), 0);
    for (std::size_t k = in.size(); k-- > 0;) {
      (*as_insert)[k] = in_insert ? 1 : 0;
      in_insert = (came_from[k] & (in_insert ? 2 : 1)) != 0;
    }
  }
  return count;
}

}  // namespace

void fit_to_limit(std::vector<DeltaInstruction>& instructions, std::span<const std::uint8_t> target,
                  std::size_t limit) {
  BytePrices prices(target);
  std::vector<float> insert_cost(instructions.size());  // a float each: there may be millions
  for (std::size_t k = 0; k < instructions.size(); ++k)
    insert_cost[k] = static_cast<float>(insert_price(instructions[k], prices));

  // The count falls as the penalty per instruction rises; find the smallest penalty whose
  // plan fits (none when the cheapest plan fits as it is). A penalty above the whole
  // target's price makes one insert of everything.
  double fits = 0;
  if (cheapest_plan(instructions, insert_cost, 0, nullptr) > limit) fits = 1;
  while (cheapest_plan(instructions, insert_cost, fits, nullptr) > limit) fits *= 2;
  double too_low = 0;
  for (int step = 0; step < 40 && fits > 0; ++step) {
    const double middle = (too_low + fits) / 2;
    if (cheapest_plan(instructions, insert_cost, middle, nullptr) <= limit) fits = middle; else too_low = middle;
  }
  std::vector<std::uint8_t> as_insert;
  cheapest_plan(instructions, insert_cost, fits, &as_insert);

  // Output sizes stay below 2^31, so one insert can take any run of bytes.
  std::vector<DeltaInstruction> fitted;
  fitted.reserve(std::min(limit, instructions.size()));
  for (std::size_t k = 0; k < instructions.size(); ++k) {
    const DeltaInstruction& instruction = instructions[k];
    if (!as_insert[k]) {
      fitted.push_back(instruction);
    } else if (!fitted.empty() && fitted.back().insert) {
      fitted.back().length += instruction.length;
    } else {
      fitted.push_back({true, instruction.length, 0, instruction.target_offset});
    }
  }
  instructions = std::move(fitted);
}

}  // namespace molvane::release_tool
