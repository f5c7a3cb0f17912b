#include "delta_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace molvane::release_tool {
namespace {

SetupError io_error(const std::string& what) {
  const int code = errno;
  return os_error_from_text(static_cast<std::uint32_t>(code), what + ": " + std::strerror(code));
}

}  // namespace

Result<UniqueStdioFile> open_stdio_file(const std::string& path, const char* mode) {
  errno = 0;
#ifdef _WIN32
  const std::filesystem::path native(std::u8string(path.begin(), path.end()));
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  std::FILE* file = _wfopen(native.c_str(), wide_mode.c_str());
#else
  std::FILE* file = std::fopen(path.c_str(), mode);
#endif
  if (file == nullptr) return std::unexpected(io_error(path));
  // No stdio buffer: every read and write goes to the file as asked, like a raw handle.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return UniqueStdioFile(file);
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  auto opened = open_stdio_file(path, "rb");
  if (!opened) return std::unexpected(std::move(opened.error()));
  StdioRandomAccessFile file(std::move(*opened));
  auto size = file.length();
  if (!size) return std::unexpected(std::move(size.error()));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto got = file.read(std::span(bytes).subspan(filled));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(make_error(ErrorKind::Other, path + ": the file shrank while read"));
    filled += *got;
  }
  return bytes;
}

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto opened = open_stdio_file(path, "wb");
  if (!opened) return std::unexpected(std::move(opened.error()));
  StdioSink sink(std::move(*opened));
  if (auto written = sink.write(bytes); !written) return written;
  return sink.close();
}

Result<std::size_t> StdioRandomAccessFile::read(std::span<std::uint8_t> buffer) {
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file_.get());
  if (got == 0 && std::ferror(file_.get())) return std::unexpected(io_error("read"));
  return got;
}

Result<std::uint64_t> StdioRandomAccessFile::length() {
#ifdef _WIN32
  const bool ok = _fseeki64(file_.get(), 0, SEEK_END) == 0;
  const std::int64_t end = ok ? _ftelli64(file_.get()) : -1;
#else
  const bool ok = fseeko(file_.get(), 0, SEEK_END) == 0;
  const std::int64_t end = ok ? static_cast<std::int64_t>(ftello(file_.get())) : -1;
#endif
  if (end < 0) return std::unexpected(io_error("length"));
  if (auto back = seek(0); !back) return std::unexpected(std::move(back.error()));
  return static_cast<std::uint64_t>(end);
}

Status StdioRandomAccessFile::seek(std::uint64_t offset) {
#ifdef _WIN32
  const int rc = _fseeki64(file_.get(), static_cast<std::int64_t>(offset), SEEK_SET);
#else
  const int rc = fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET);
#endif
  if (rc != 0) return std::unexpected(io_error("seek"));
  return {};
}

Status StdioSink::write(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
    return std::unexpected(io_error("write"));
  return {};
}

Status StdioSink::flush() {
  if (std::fflush(file_.get()) != 0) return std::unexpected(io_error("flush"));
  return {};
}

Status StdioSink::close() {
  std::FILE* file = file_.release();
  if (file != nullptr && std::fclose(file) != 0) return std::unexpected(io_error("close"));
  return {};
}

}  // namespace molvane::release_tool
