/*
 * Runs minisign as a child process, waits for it to end and turns the way it ended into a Status.
 * The two comment builders supply the trusted comments that publish has signed, so their text must
 * match what the later checks expect, byte for byte.
 */
#include "release/minisign_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "molvane/delta_proof.h"

extern char** environ;

namespace molvane::release_tool {

std::string package_trusted_comment(const std::string& version, const std::string& file_name) {
  return "version:" + version + "\tfile:" + file_name;
}

std::string delta_proof_trusted_comment() { return "file:" + std::string(kDeltaProofFileName); }

Status sign_with_minisign(const std::string& key_file, const std::filesystem::path& file,
                          const std::filesystem::path& signature, const std::string& trusted_comment) {
  // The words go to the program without a shell, so a file name with spaces needs no quoting. argv
  // points into these strings, so the vector must not change or go away before the spawn.
  std::vector<std::string> words = {"minisign", "-S",           "-s", key_file, "-m", file.string(),
                                    "-x",       signature.string(), "-t", trusted_comment};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int code = posix_spawn_file_actions_init(&actions); code != 0)
    return std::unexpected(make_error(ErrorKind::OsError, std::string("minisign: ") + std::strerror(code)));
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t child = 0;
  const int started = posix_spawnp(&child, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error code instead of setting errno, so the message uses `started`.
  if (started != 0)
    return std::unexpected(make_error(ErrorKind::OsError, std::string("cannot run minisign: ") + std::strerror(started)));
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal can interrupt the wait while minisign is still running, for instance at its
    // password prompt; the loop then waits again.
    if (errno != EINTR)
      return std::unexpected(make_error(ErrorKind::OsError, std::string("minisign: ") + std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WTERMSIG(status));
  return std::unexpected(
      make_error(ErrorKind::Other, "minisign did not sign " + file.filename().string() + " (" + how + ")"));
}
}  // namespace molvane::release_tool
