// The other party of the pre-created-folder story: unelevated code of the same user that
// made the release's cache folder before the job and keeps a handle to it. Usage:
//   folder_planter FOLDER EVENT-BASE
// Opens FOLDER with WRITE_DAC and the rights to add entries, sets EVENT-BASE ".ready",
// waits (up to a minute) for EVENT-BASE ".plant", then, through that handle alone, gives
// everybody full control of the folder and creates "version.dll" in it and "System.dll" in
// its "runtime". The exit code tells what went through the handle: 1 for version.dll, 2
// for System.dll (3 for both); 64 when the folder or the events could not be opened.
#include <windows.h>

#include <aclapi.h>

#include <string>

#include "install/held_directory_win32.h"
#include "molvane/win32/unique_handle.h"

int wmain(int argc, wchar_t** argv) {
  using namespace molvane;
  if (argc != 3) return 64;
  const std::wstring base = argv[2];
  const win32::UniqueFile kept(CreateFileW(
      argv[1], READ_CONTROL | WRITE_DAC | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const win32::UniqueKernel ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, (base + L".ready").c_str()));
  const win32::UniqueKernel plant(OpenEventW(SYNCHRONIZE, FALSE, (base + L".plant").c_str()));
  if (!kept || !ready || !plant) return 64;
  SetEvent(ready.get());
  if (WaitForSingleObject(plant.get(), 60'000) != WAIT_OBJECT_0) return 64;
  // A null DACL: everybody may do anything with the folder the handle reaches.
  (void)SetSecurityInfo(kept.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
  int planted = 0;
  if (open_at(kept.get(), L"version.dll", {GENERIC_WRITE, 0, RelativeDisposition::CreateNew})) planted |= 1;
  auto runtime = open_at(kept.get(), L"runtime", {FILE_ADD_FILE | FILE_TRAVERSE, kShareAll});
  if (runtime && open_at(runtime->get(), L"System.dll", {GENERIC_WRITE, 0, RelativeDisposition::CreateNew})) planted |= 2;
  return planted;
}
