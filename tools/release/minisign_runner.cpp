#include "release/minisign_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "molvane/base64.h"
#include "molvane/delta_proof.h"

extern char** environ;

namespace molvane::release_tool {

std::string package_trusted_comment(const std::string& version, const std::string& file_name) {
  return "version:" + version + "\tfile:" + file_name;
}

std::string delta_proof_trusted_comment() { return "file:" + std::string(kDeltaProofFileName); }

Status check_password_can_be_asked(const std::string& key_file) {
  if (isatty(STDIN_FILENO)) return {};
  std::ifstream in(key_file, std::ios::binary);
  std::string comment, key_line;
  if (!std::getline(in, comment) || !std::getline(in, key_line)) return {};  // minisign says what is wrong
  if (!key_line.empty() && key_line.back() == '\r') key_line.pop_back();
  // The key line: signature algorithm (2 bytes), key derivation algorithm (2: "Sc" for a
  // password, zero without one), then the rest.
  auto header = decode_base64(key_line.substr(0, 8));
  if (!header || header->size() < 4 || ((*header)[2] == 0 && (*header)[3] == 0)) return {};
  return std::unexpected(make_error(
      ErrorKind::Other, key_file + " has a password and standard input is no terminal, so minisign cannot ask for "
                                   "it (nothing was signed): run publish in a terminal, or use a key made for "
                                   "pipelines without a password (minisign -G -W) and keep it as a secret"));
}

Status sign_with_minisign(const std::string& key_file, const std::vector<std::filesystem::path>& files,
                          const std::string& trusted_comment) {
  std::vector<std::string> words = {"minisign", "-S", "-s", key_file, "-t", trusted_comment, "-m"};
  for (const auto& file : files) words.push_back(file.string());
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
  if (started != 0)
    return std::unexpected(make_error(ErrorKind::OsError, std::string("cannot run minisign: ") + std::strerror(started)));
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(make_error(ErrorKind::OsError, std::string("minisign: ") + std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WTERMSIG(status));
  return std::unexpected(
      make_error(ErrorKind::Other, "minisign did not sign " + files.front().filename().string() +
                                    (files.size() > 1 ? " and the others" : "") + " (" + how + ")"));
}
}  // namespace molvane::release_tool
