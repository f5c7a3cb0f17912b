/*
 * Runs rclone as a child process and waits for it to end. run_rclone builds the argument list and
 * environment, spawns the program found through PATH without a shell, optionally collects its
 * standard output, and reports the exit status. rclone_step is the stricter form, where any status
 * but 0 is an error.
 */
#include "release/rclone_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "molvane/posix_file.h"

extern char** environ;

namespace molvane::release_tool {
namespace {

// Takes the code as a parameter because the posix_spawn functions return it, while pipe2 and
// waitpid leave it in errno.
SetupError rclone_error(const std::string& what, int code) {
  return make_error(ErrorKind::OsError, what + ": " + std::strerror(code));
}

// This process's environment without the settings that raise rclone's log level or dump
// its requests: its debug log shows every option of a remote, credentials included.
std::vector<char*> environment_without_debug_logging() {
  // These pointers are borrowed from environ, so the environment must not change before the spawn.
  std::vector<char*> kept;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // The last prefix has no equals sign, so RCLONE_DUMP_HEADERS= and the like go too.
    if (text.starts_with("RCLONE_VERBOSE=") || text.starts_with("RCLONE_LOG_LEVEL=") || text.starts_with("RCLONE_DUMP"))
      continue;
    kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

}  // namespace

// A nonzero exit status is still a successful result here, left for the caller to judge; errors
// are for a child that could not be started, read or waited for, or that a signal ended.
Result<RcloneRun> run_rclone(const std::vector<std::string>& arguments, bool capture_output) {
  std::vector<std::string> words = {"rclone"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // words must be complete by now: adding to it later could move the strings and leave argv
  // dangling.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::optional<PosixFile> read_end;
  std::optional<PosixFile> write_end;
  if (capture_output) {
    std::array<int, 2> ends{};
    // Close-on-exec keeps the pipe's own descriptors out of rclone; the copy that dup2 makes as
    // its standard output stays open.
    if (pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(rclone_error("cannot run rclone", errno));
    read_end.emplace(ends[0]);
    write_end.emplace(ends[1]);
  }
  posix_spawn_file_actions_t actions;
  if (int code = posix_spawn_file_actions_init(&actions); code != 0)
    return std::unexpected(rclone_error("cannot run rclone", code));
  // Without capture, rclone's standard output goes to standard error, so this tool's own standard
  // output carries only what the tool prints.
  if (capture_output) posix_spawn_file_actions_adddup2(&actions, write_end->descriptor(), STDOUT_FILENO);
  else posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // What this process printed so far comes before what rclone prints.
  std::fflush(stdout);
  pid_t child = 0;
  std::vector<char*> environment = environment_without_debug_logging();
  const int started = posix_spawnp(&child, "rclone", &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return std::unexpected(rclone_error("cannot run rclone", started));
  write_end.reset();  // the child holds its own copy; the read ends at its exit

  RcloneRun run;
  std::optional<SetupError> read_failure;
  // Read to the end before waiting: a child with more output than the pipe holds would block, and
  // waitpid would never return.
  if (capture_output) {
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
      auto got = read_end->read(buffer);
      if (!got) {
        read_failure = std::move(got.error());
        break;
      }
      if (*got == 0) break;
      run.output.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal handled here only interrupts the wait, so it is tried again.
    if (errno != EINTR) return std::unexpected(rclone_error("rclone", errno));
  }
  if (read_failure) return std::unexpected(std::move(*read_failure));
  if (!WIFEXITED(status))
    return std::unexpected(make_error(ErrorKind::Other, "rclone ended by signal " + std::to_string(WTERMSIG(status))));
  run.exit_status = WEXITSTATUS(status);
  return run;
}

// The text in what completes "rclone could not", so it must begin with a plain verb.
Status rclone_step(const std::vector<std::string>& arguments, std::string_view what) {
  auto run = run_rclone(arguments);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->exit_status == 0) return {};
  return std::unexpected(make_error(ErrorKind::Other, "rclone could not " + std::string(what) + " (exit status " +
                                                          std::to_string(run->exit_status) + ")"));
}

}  // namespace molvane::release_tool
