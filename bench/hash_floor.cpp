// The libraries' floor for verifying a package: one hash of one file with libgcrypt, read in
// 65,536-byte blocks, nothing else. Run once with sha256 and once with blake2b; the sum of
// the two is what a verifier feeding both hashes from one read cannot beat.
//   hash-floor sha256|blake2b FILE
#include <fcntl.h>
#include <gcrypt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "sha256") != 0 && std::strcmp(argv[1], "blake2b") != 0)) {
    std::fputs("usage: hash-floor sha256|blake2b FILE\n", stderr);
    return 2;
  }
  const int algorithm = std::strcmp(argv[1], "sha256") == 0 ? GCRY_MD_SHA256 : GCRY_MD_BLAKE2B_512;
  if (!gcry_check_version(GCRYPT_VERSION)) return 1;
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  gcry_md_hd_t hash = nullptr;
  if (gcry_md_open(&hash, algorithm, 0) != 0) return 1;
  const int file = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    const ssize_t got = read(file, buffer.data(), buffer.size());
    if (got < 0) {
      std::perror(argv[2]);
      return 1;
    }
    if (got == 0) break;
    gcry_md_write(hash, buffer.data(), static_cast<std::size_t>(got));
  }
  close(file);
  const unsigned char* digest = gcry_md_read(hash, algorithm);
  for (unsigned i = 0; i < gcry_md_get_algo_dlen(algorithm); ++i) std::printf("%02x", digest[i]);
  std::printf("\n");
  gcry_md_close(hash);
  return 0;
}
