#include "common/process.h"

#include "common/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

extern char** environ;

namespace diagsnap {
namespace {

std::string ErrnoText(int err) { return SystemErrorText(err); }

// Owns the pieces of a posix_spawn call so every exit path releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  bool actions_ok = false;
  SpawnSetup() { actions_ok = posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int AddStream(posix_spawn_file_actions_t* actions, Stream mode, int target_fd, int pipe_write_fd) {
  switch (mode) {
    case Stream::Inherit:
      return 0;
    case Stream::Capture:
      return posix_spawn_file_actions_adddup2(actions, pipe_write_fd, target_fd);
    case Stream::Discard:
      return posix_spawn_file_actions_addopen(actions, target_fd, "/dev/null", O_WRONLY, 0);
  }
  return 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

bool ProcessResult::Succeeded() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::expected<ProcessResult, std::string> RunProcess(const SpawnRequest& request) {
  if (request.argv.empty()) return std::unexpected(std::string("no program given"));
  // One stream at most is captured: reading two pipes would need a poll loop,
  // and no caller wants both.
  if (request.out == Stream::Capture && request.err == Stream::Capture) {
    return std::unexpected(std::string("cannot capture both output streams"));
  }
  const bool capture = request.out == Stream::Capture || request.err == Stream::Capture;
  int fds[2] = {-1, -1};
  if (capture && pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(ErrnoText(errno));

  SpawnSetup setup;
  if (!setup.actions_ok) {
    CloseFd(fds[0]);
    CloseFd(fds[1]);
    return std::unexpected(std::string("cannot prepare child process"));
  }
  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = AddStream(&setup.actions, request.out, 1, fds[1]);
  if (rc == 0) rc = AddStream(&setup.actions, request.err, 2, fds[1]);
  if (rc == 0 && !request.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.cwd.c_str());
  if (rc != 0) {
    CloseFd(fds[0]);
    CloseFd(fds[1]);
    return std::unexpected(ErrnoText(rc));
  }

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const auto& word : request.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const std::string& program = request.program.empty() ? request.argv.front() : request.program;

  posix_spawnattr_t attributes;
  posix_spawnattr_t* attr = nullptr;
  if (request.own_process_group) {
    if (posix_spawnattr_init(&attributes) != 0) {
      CloseFd(fds[0]);
      CloseFd(fds[1]);
      return std::unexpected(std::string("cannot prepare child process"));
    }
    attr = &attributes;
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(attr, 0);
  }
  pid_t pid = -1;
  rc = request.search_path ? posix_spawnp(&pid, program.c_str(), &setup.actions, attr, argv.data(), environ)
                           : posix_spawn(&pid, program.c_str(), &setup.actions, attr, argv.data(), environ);
  if (attr) posix_spawnattr_destroy(attr);
  CloseFd(fds[1]);
  if (rc != 0) {
    CloseFd(fds[0]);
    return std::unexpected(ErrnoText(rc));
  }

  if (request.on_started) request.on_started(pid);
  ProcessResult result;
  if (capture) {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    CloseFd(fds[0]);
  }
  while (waitpid(pid, &result.wait_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(ErrnoText(errno));
  }
  return result;
}

std::string DescribeExit(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    const char* name = strsignal(sig);
    std::string text = name ? name : ("signal " + std::to_string(sig));
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    std::string out = "signal: " + text;
    if (WCOREDUMP(wait_status)) out += " (core dumped)";
    return out;
  }
  return "exit status " + std::to_string(wait_status);
}

}  // namespace diagsnap
