// The delta maker's matcher and container writer, checked through the setup program's own
// reader: what they write must rebuild the target byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "molvane/crypto.h"
#include "molvane/delta.h"
#include "release/delta_container.h"
#include "release/delta_matcher.h"
#include "support/memory_file.h"

namespace molvane::release_tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

struct Written {
  WrittenContainer facts;
  std::string bytes;
};

Written write_container(const Bytes& base, const Bytes& target, const std::vector<DeltaInstruction>& instructions,
                        std::uint64_t limit = ~std::uint64_t{0}) {
  ContainerFacts facts;
  facts.base_digest = sha256_of(base);
  facts.target_digest = facts.output_digest = sha256_of(target);
  facts.output_size = target.size();
  facts.metadata = "c2lnbmF0dXJl";
  test::StringSink sink;
  auto written = write_delta_container(facts, instructions, target, limit, sink);
  EXPECT_TRUE(written) << written.error().message;
  return {written ? *written : WrittenContainer{}, sink.bytes};
}

// Empty when the setup program's reader rebuilds the target from the container, else why not.
std::string rebuild_fault(const Bytes& base, const Bytes& target, const std::string& container) {
  auto identity = compute_base_identity(std::make_unique<test::MemoryFile>(text_of(base)), base.size());
  if (!identity) return identity.error().message;
  test::StringSink out;
  auto descriptor = apply_delta(std::move(*identity), std::make_unique<test::MemoryFile>(container), container.size(),
                                digest_text(sha256_of(target)), ~std::uint64_t{0}, out);
  if (!descriptor) return descriptor.error().message;
  return out.bytes == text_of(target) ? "" : "another output, " + std::to_string(out.bytes.size()) + " bytes";
}

Bytes random_bytes(std::size_t size, std::mt19937& random) {
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(DeltaMaker, EveryRunOf32BytesIsCopiedWhateverItsPlaceInTheBase) {
  // Runs of the base at every alignment, 32 to 48 bytes long, between 5 bytes found
  // nowhere; the first run starts the base, the last ends it and the target.
  std::mt19937 random(23);
  const Bytes base = random_bytes(300000, random);
  Bytes target;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // where each sits in the target
  for (std::size_t k = 0; k < 200; ++k) {
    const std::size_t length = 32 + k % 17;
    std::size_t from = 16 * (random() % (base.size() / 16 - 4)) + k % 16;
    if (k == 0) from = 0;
    if (k == 199) from = base.size() - length;
    if (k > 0) for (int i = 0; i < 5; ++i) target.push_back(static_cast<std::uint8_t>(random()));
    runs.emplace_back(target.size(), length);
    target.insert(target.end(), base.begin() + static_cast<std::ptrdiff_t>(from),
                  base.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  const auto instructions = match_delta(base, target);
  std::vector<bool> copied(target.size());
  for (const auto& instruction : instructions)
    if (!instruction.insert)
      for (std::size_t i = 0; i < instruction.length; ++i) copied[instruction.target_offset + i] = true;
  for (const auto& [at, length] : runs)
    for (std::size_t i = at; i < at + length; ++i) ASSERT_TRUE(copied[i]) << "run at " << at << ", byte " << i;
  EXPECT_EQ(rebuild_fault(base, target, write_container(base, target, instructions).bytes), "");
}

TEST(DeltaMaker, TinyFilesRebuild) {
  // Bases with no indexed position or one, targets shorter than a hashed run.
  std::mt19937 random(5);
  const Bytes sixteen = random_bytes(16, random);
  struct Case {
    Bytes base;
    Bytes target;
  };
  const Case cases[] = {
      {{1}, {2}},
      {Bytes(sixteen.begin(), sixteen.begin() + 7), sixteen},
      {Bytes(sixteen.begin(), sixteen.begin() + 8), Bytes(sixteen.begin(), sixteen.begin() + 8)},
      {sixteen, Bytes(sixteen.begin() + 3, sixteen.end())},
      {random_bytes(40, random), sixteen},
  };
  for (const auto& c : cases) {
    const auto instructions = match_delta(c.base, c.target);
    EXPECT_EQ(rebuild_fault(c.base, c.target, write_container(c.base, c.target, instructions).bytes), "")
        << c.base.size() << " -> " << c.target.size();
  }
}

TEST(DeltaMaker, AStreamCutIntoPiecesIsOneZlibStream) {
  // The writer compresses its stream in 1 MiB pieces, several at once. Over six pieces an
  // insert's length word, a copy's offset word and inserted bytes straddle a cut, and one
  // instruction ends on a cut. The inserted text repeats at short distances, so pieces
  // refer back across the cuts.
  std::mt19937 random(9);
  const Bytes base = random_bytes(100000, random);
  std::vector<Bytes> words;
  for (int k = 0; k < 300; ++k) words.push_back(random_bytes(50, random));
  Bytes target;
  std::vector<DeltaInstruction> instructions;
  std::size_t stream = 0;  // stream bytes so far
  auto insert = [&](std::size_t length) {
    instructions.push_back({true, static_cast<std::uint32_t>(length), 0, static_cast<std::uint32_t>(target.size())});
    while (length > 0) {
      const Bytes& word = words[random() % words.size()];
      const std::size_t take = std::min(length, word.size());
      target.insert(target.end(), word.begin(), word.begin() + static_cast<std::ptrdiff_t>(take));
      length -= take;
    }
    stream = stream + 4 + instructions.back().length;
  };
  auto copy = [&](std::size_t length) {
    const auto from = static_cast<std::uint32_t>(random() % (base.size() - length));
    instructions.push_back({false, static_cast<std::uint32_t>(length), from, static_cast<std::uint32_t>(target.size())});
    target.insert(target.end(), base.begin() + from, base.begin() + from + static_cast<std::ptrdiff_t>(length));
    stream += 8;
  };
  constexpr std::size_t kCut = std::size_t{1} << 20;
  auto insert_until = [&](std::size_t position) {  // then the next instruction starts there
    while (stream + 70000 < position) {
      insert(1 + random() % 60000);
      copy(1 + random() % 4000);
    }
    insert(position - stream - 4);
  };
  insert_until(kCut - 2);  // a length word across the first cut
  insert(5000);
  insert_until(2 * kCut - 5);  // a copy's offset word across the second
  copy(300);
  insert_until(3 * kCut);  // an instruction ending on the third
  copy(64);
  insert_until(6 * kCut - 1000);
  insert(3000);  // inserted bytes across the sixth

  const Written whole = write_container(base, target, instructions);
  EXPECT_FALSE(whole.facts.above_limit);
  EXPECT_EQ(whole.facts.size, whole.bytes.size());
  EXPECT_EQ(whole.facts.digest, sha256_of(as_bytes(whole.bytes)));
  EXPECT_LT(whole.bytes.size(), target.size() / 2);  // the repeats were found
  EXPECT_EQ(rebuild_fault(base, target, whole.bytes), "");

  // Past a limit the writer stops at the next piece.
  const std::uint64_t limit = whole.bytes.size() / 3;
  const Written stopped = write_container(base, target, instructions, limit);
  EXPECT_TRUE(stopped.facts.above_limit);
  EXPECT_GT(stopped.facts.size, limit);
  EXPECT_LT(stopped.facts.size, whole.bytes.size());
  EXPECT_EQ(stopped.facts.size, stopped.bytes.size());
}

}  // namespace
}  // namespace molvane::release_tool
