// Verifier mode: the offline check of a manifest and a package or delta artefact, with the
// release facts built into this executable. Silent on success; one line on failure.
#include <windows.h>

#include <memory>
#include <string>

#include "install/built_in_release.h"
#include "molvane/win32/os_error.h"
#include "install/plain_file_win32.h"
#include "main/program_modes.h"
#include "main/stderr_line.h"
#include "install/verify_command.h"
#include "install/win32_file_win32.h"

namespace molvane {
namespace {

std::wstring wide_path(const std::u16string& path) { return std::wstring(path.begin(), path.end()); }

Result<std::unique_ptr<RandomAccessFile>> open_manifest_file(const std::wstring& path) {
  // Others may go on reading, replacing or deleting the manifest while it is read.
  win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_os_error());
  return std::make_unique<win32::Win32File>(std::move(file));
}

Result<std::unique_ptr<RandomAccessFile>> open_artefact_file(const std::wstring& path) {
  // Nobody may write to the artefact while it is judged.
  auto file = open_plain_file(path, GENERIC_READ, FILE_SHARE_READ);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::make_unique<win32::Win32File>(std::move(*file));
}

}  // namespace

int run_mode(mode::Verify& call) {
  const std::wstring manifest_path = wide_path(call.manifest_path);
  const std::wstring artefact_path = wide_path(call.artefact_path);
  const VerifyCommandInputs inputs{
      .make_config = [] { return built_in_release_config(); },
      .open_manifest = [&] { return open_manifest_file(manifest_path); },
      .open_artefact = [&] { return open_artefact_file(artefact_path); },
  };
  const Status verdict = verify_release_command(inputs, call.delta ? VerifyTarget::Delta : VerifyTarget::Package);
  if (verdict) return 0;
  write_stderr_line(kVerifierPrefix, verdict.error().message);
  return 1;
}

}  // namespace molvane
