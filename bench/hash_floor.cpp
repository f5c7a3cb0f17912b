// The libraries' floor for verifying a package: one hash of one file, read in 65,536-byte
// blocks, nothing else. sha256 and blake2b are libgcrypt's; the sum of the two is what a
// verifier feeding both hashes from one read on one thread cannot beat. blake2b-ours is the
// verifier's own BLAKE2b-512 (release-core/src/lib/blake2b.cpp), the slower of its two
// hashes on two threads: its time alone is the floor of the two-thread verifier.
//   hash-floor sha256|blake2b|blake2b-ours FILE
#include <fcntl.h>
#include <gcrypt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "molvane/crypto.h"

namespace {

// Feeds the file to `update` block by block; false on a read error.
bool read_blocks(const char* path, const std::function<void(const unsigned char*, std::size_t)>& update) {
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::perror(path);
    return false;
  }
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    const ssize_t got = read(file, buffer.data(), buffer.size());
    if (got < 0) {
      std::perror(path);
      close(file);
      return false;
    }
    if (got == 0) break;
    update(buffer.data(), static_cast<std::size_t>(got));
  }
  close(file);
  return true;
}

void print_hex(const unsigned char* digest, unsigned size) {
  for (unsigned i = 0; i < size; ++i) std::printf("%02x", digest[i]);
  std::printf("\n");
}

int our_blake2b(const char* path) {
  molvane::Blake2b512 hash;
  if (!read_blocks(path, [&](const unsigned char* bytes, std::size_t size) { hash.update({bytes, size}); })) return 1;
  const molvane::Blake2b512Digest digest = hash.finish();
  print_hex(digest.data(), digest.size());
  return 0;
}

int libgcrypt_hash(int algorithm, const char* path) {
  if (!gcry_check_version(GCRYPT_VERSION)) return 1;
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  gcry_md_hd_t hash = nullptr;
  if (gcry_md_open(&hash, algorithm, 0) != 0) return 1;
  const bool read = read_blocks(path, [&](const unsigned char* bytes, std::size_t size) { gcry_md_write(hash, bytes, size); });
  if (read) print_hex(gcry_md_read(hash, algorithm), gcry_md_get_algo_dlen(algorithm));
  gcry_md_close(hash);
  return read ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "sha256") == 0) return libgcrypt_hash(GCRY_MD_SHA256, argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "blake2b") == 0) return libgcrypt_hash(GCRY_MD_BLAKE2B_512, argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "blake2b-ours") == 0) return our_blake2b(argv[2]);
  std::fputs("usage: hash-floor sha256|blake2b|blake2b-ours FILE\n", stderr);
  return 2;
}
