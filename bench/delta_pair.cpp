// Makes a base and a new file of a given size from the executables and libraries of this
// machine, the new one changed the way an update of a large program changes its files:
// most files as they were, some rebuilt (code inserted and removed at a few places, and the
// call and jump displacements, RIP-relative references and pointers that cross those places
// moved with them, and a new build id), some replaced by other binaries, some removed,
// some added, a few moved elsewhere. Deterministic for a given set of files.
//   delta_pair BASE_OUT NEW_OUT SIZE FOLDER...
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uintmax_t kSmallest = 16 * 1024;
constexpr std::uintmax_t kLargest = 24 * 1024 * 1024;  // many files, not a few huge ones

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_elf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// Regular ELF files under the folders, one per inode, sorted by path.
std::vector<fs::path> binaries(const std::vector<std::string>& folders) {
  std::vector<fs::path> found;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const auto& folder : folders) {
    std::error_code code;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, code), end;
         it != end; it.increment(code)) {
      if (code) break;
      if (it->is_symlink() || !it->is_regular_file()) continue;
      const std::uintmax_t size = it->file_size(code);
      if (code || size < kSmallest || size > kLargest) continue;
      struct stat status {};
      if (::stat(it->path().c_str(), &status) != 0 || !seen.insert({status.st_dev, status.st_ino}).second) continue;
      if (is_elf(it->path())) found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::uint32_t load32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint64_t load64(const Bytes& b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// A rebuild of `old`: at a few places code is removed and new code (bytes of `fresh`) put in;
// everything that points across those places follows the shift.
Bytes rebuild(const Bytes& old, const Bytes& fresh, std::mt19937_64& random) {
  const std::size_t n = old.size();
  struct Change {
    std::size_t at;
    std::size_t removed;
    std::size_t added;
  };
  std::vector<Change> changes(1 + n / (512 * 1024));
  for (auto& change : changes) {
    change.at = 4096 + random() % (n - 8192);
    change.removed = random() % 257;
    change.added = random() % 257;
  }
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
  // Changes that overlap an earlier one are dropped.
  std::vector<Change> kept;
  for (const auto& change : changes)
    if (kept.empty() || change.at >= kept.back().at + kept.back().removed) kept.push_back(change);
  // shift(x): how far an old byte at x moves.
  auto shift = [&kept](std::size_t x) {
    std::int64_t s = 0;
    for (const auto& change : kept) {
      if (change.at >= x) break;
      s += static_cast<std::int64_t>(change.added) - static_cast<std::int64_t>(change.removed);
    }
    return s;
  };

  Bytes moved = old;
  for (std::size_t i = 0; i + 8 <= n; ++i) {
    std::size_t field = 0, end = 0;
    const std::uint8_t op = old[i];
    if (op == 0xE8 || op == 0xE9) {  // call / jmp rel32
      field = i + 1, end = i + 5;
    } else if ((op & 0xF0) == 0x40 && (old[i + 1] == 0x8B || old[i + 1] == 0x8D || old[i + 1] == 0x89) &&
               (old[i + 2] & 0xC7) == 0x05) {  // mov/lea with a RIP-relative operand
      field = i + 3, end = i + 7;
    }
    if (field != 0 && end <= n) {
      const auto displacement = static_cast<std::int32_t>(load32(old, field));
      const std::int64_t target = static_cast<std::int64_t>(end) + displacement;
      if (target >= 0 && target < static_cast<std::int64_t>(n)) {
        const auto moved_by = shift(static_cast<std::size_t>(target)) - shift(i);
        if (moved_by != 0) {
          const auto updated = static_cast<std::uint32_t>(displacement + moved_by);
          std::memcpy(moved.data() + field, &updated, 4);
        }
      }
      i = end - 1;
      continue;
    }
    if (i % 8 == 0) {  // pointers and relocation addends into the file
      const std::uint64_t value = load64(old, i);
      if (value >= 4096 && value < n) {
        const auto updated = static_cast<std::uint64_t>(static_cast<std::int64_t>(value) + shift(value));
        std::memcpy(moved.data() + i, &updated, 8);
      }
    }
  }

  Bytes out;
  out.reserve(n + kept.size() * 256);
  std::size_t from = 0;
  for (const auto& change : kept) {
    out.insert(out.end(), moved.begin() + static_cast<std::ptrdiff_t>(from),
               moved.begin() + static_cast<std::ptrdiff_t>(change.at));
    const std::size_t at = random() % (fresh.size() - change.added);
    out.insert(out.end(), fresh.begin() + static_cast<std::ptrdiff_t>(at),
               fresh.begin() + static_cast<std::ptrdiff_t>(at + change.added));
    from = change.at + change.removed;
  }
  out.insert(out.end(), moved.begin() + static_cast<std::ptrdiff_t>(from), moved.end());
  // A new build id: 20 bytes near the start.
  const std::size_t id = 512 + random() % 1024;
  for (std::size_t k = 0; k < 20 && id + k < out.size(); ++k) out[id + k] = static_cast<std::uint8_t>(random());
  return out;
}

void append(Bytes& out, const Bytes& file, std::size_t size) {
  const std::size_t room = size - out.size();
  out.insert(out.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(room, file.size())));
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: delta_pair BASE_OUT NEW_OUT SIZE FOLDER...\n");
    return 2;
  }
  const std::size_t size = std::stoull(argv[3]);
  std::vector<fs::path> pool = binaries(std::vector<std::string>(argv + 4, argv + argc));
  std::mt19937_64 random(23);
  std::shuffle(pool.begin(), pool.end(), random);

  // The base: files in that order until the size is reached.
  Bytes base;
  std::vector<Bytes> old_files;
  std::size_t next = 0;
  std::set<std::size_t> contents;  // one copy of files that exist twice under other names
  auto first_copy = [&contents](const Bytes& file) {
    return contents.insert(std::hash<std::string_view>{}(
                               std::string_view(reinterpret_cast<const char*>(file.data()), file.size())))
        .second;
  };
  for (; next < pool.size() && base.size() < size; ++next) {
    Bytes file = read_file(pool[next]);
    if (!first_copy(file)) continue;
    append(base, file, size);
    old_files.push_back(std::move(file));
  }
  // Binaries the base does not have, for new files and new code.
  auto fresh_file = [&]() -> Bytes {
    while (next < pool.size()) {
      Bytes file = read_file(pool[next++]);
      if (first_copy(file)) return file;
    }
    return {};
  };
  const Bytes code_source = fresh_file();
  if (base.size() < size || code_source.empty()) {
    std::fprintf(stderr, "delta_pair: the folders hold too few binaries for %zu bytes\n", size);
    return 1;
  }

  Bytes updated;
  std::vector<Bytes> held;  // files that move further down
  std::size_t counts[6] = {};
  for (const Bytes& file : old_files) {
    if (updated.size() >= size) break;
    std::uniform_real_distribution<double> chance(0, 1);
    if (chance(random) < 0.05) {
      append(updated, fresh_file(), size);
      ++counts[4];
    }
    const double pick = chance(random);
    if (pick < 0.04) {
      ++counts[0];  // removed
    } else if (pick < 0.09) {
      append(updated, fresh_file(), size);
      ++counts[1];  // replaced by another program
    } else if (pick < 0.34) {
      append(updated, rebuild(file, code_source, random), size);
      ++counts[2];
    } else if (pick < 0.37) {
      held.push_back(file);
      ++counts[5];
    } else {
      append(updated, file, size);
      ++counts[3];
    }
    if (held.size() > 0 && chance(random) < 0.1) {
      append(updated, held.front(), size);
      held.erase(held.begin());
    }
  }
  for (const Bytes& file : held) append(updated, file, size);
  while (updated.size() < size) {
    const Bytes file = fresh_file();
    if (file.empty()) break;
    append(updated, file, size);
    ++counts[4];
  }
  if (updated.size() < size) {
    std::fprintf(stderr, "delta_pair: the folders hold too few binaries for %zu bytes\n", size);
    return 1;
  }
  if (!write_file(argv[1], base) || !write_file(argv[2], updated)) {
    std::fprintf(stderr, "delta_pair: cannot write the files\n");
    return 1;
  }
  std::printf("%zu files in the base; in the new file %zu as they were, %zu rebuilt, %zu replaced, %zu removed, "
              "%zu added, %zu moved\n",
              old_files.size(), counts[3], counts[2], counts[1], counts[0], counts[4], counts[5]);
  return 0;
}
