#include "common/process.h"

#include "common/errors.h"
#include "common/spawn_guard.h"
#include "common/try.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

extern char** environ;

namespace diagsnap {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int err) { return SystemErrorText(err); }

void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Owns the pieces of a posix_spawn call so every exit path releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ok = false;
  bool attributes_ok = false;
  int pipes[2][2] = {{-1, -1}, {-1, -1}};  // [0] standard output, [1] standard error
  SpawnSetup() {
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    attributes_ok = posix_spawnattr_init(&attributes) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ok) posix_spawnattr_destroy(&attributes);
    for (auto& pipe : pipes) {
      CloseFd(pipe[0]);
      CloseFd(pipe[1]);
    }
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

// The parent may block or ignore signals for its own reasons (an interrupt
// handled by one thread, a closed standard output that must not kill it); a
// child starts as if started from a fresh shell.
int ResetSignals(posix_spawnattr_t* attributes, bool own_process_group) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) sigaddset(&defaults, sig);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  int rc = posix_spawnattr_setsigmask(attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes, &defaults);
  if (rc == 0 && own_process_group) rc = posix_spawnattr_setpgroup(attributes, 0);
  if (rc == 0) rc = posix_spawnattr_setflags(attributes, flags);
  return rc;
}

// The parent's environment with the additions; an addition replaces an entry
// of the same name. Built as a list, never by setenv, which is not safe while
// other threads read the environment.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& additions) {
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(additions.begin(), additions.end(),
                                      [&](const std::string& a) { return nameOf(a) == nameOf(entry); });
    if (!replaced) entries.emplace_back(entry);
  }
  entries.insert(entries.end(), additions.begin(), additions.end());
  return entries;
}

// Set once by UseSpawnGuard, before threads start.
std::string& GuardProgram() {
  static std::string program;
  return program;
}

// The pipe on which the guard says whether the command started.
struct GuardReport {
  int read = -1;
  int write = -1;
  ~GuardReport() {
    CloseFd(read);
    CloseFd(write);
  }
};

// Opens the report pipe and lets the guard inherit its write end under the same
// number (a dup2 onto itself clears close-on-exec in the child only). The end is
// moved above the standard descriptors first, which the child's 0, 1 and 2 replace.
int PrepareGuardReport(posix_spawn_file_actions_t* actions, GuardReport& report) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  report.read = ends[0];
  report.write = fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  close(ends[1]);
  if (report.write < 0) return err;
  return posix_spawn_file_actions_adddup2(actions, report.write, report.write);
}

// Zero once the guard has started the command; else why it could not.
int AwaitGuardReport(GuardReport& report) {
  CloseFd(report.write);
  int err = 0;
  ssize_t n;
  while ((n = read(report.read, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// True once the child has ended; it stays unreaped, so its pid, and with it the
// id of its process group, cannot be handed to another process meanwhile.
bool HasEnded(pid_t pid) {
  siginfo_t info;
  info.si_pid = 0;
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Waits up to `limit` for the child to end.
bool AwaitEnd(pid_t pid, int pidfd, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!HasEnded(pid)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  return true;
}

void Keep(Gathered& gathered, const CaptureLimits& limits, bool isOut, const char* data, size_t n) {
  if (isOut) {
    const size_t room = limits.out_keep - std::min(limits.out_keep, gathered.out.size());
    const size_t kept = std::min(room, n);
    gathered.out.append(data, kept);
    gathered.out_dropped += n - kept;
    return;
  }
  if (limits.err_tail == 0) return;
  gathered.err_tail.append(data, n);
  if (gathered.err_tail.size() > limits.err_tail) {
    gathered.err_tail.erase(0, gathered.err_tail.size() - limits.err_tail);
  }
}

// One read from a readable pipe; closes it at its end. False when nothing came.
bool ReadOnce(int& fd, Gathered& gathered, const CaptureLimits& limits, bool isOut) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    Keep(gathered, limits, isOut, buffer, static_cast<size_t>(n));
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) CloseFd(fd);
  return false;
}

// What is already in a pipe, without waiting for writers that may never close it.
void Drain(int& fd, Gathered& gathered, const CaptureLimits& limits, bool isOut) {
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (fd >= 0 && ReadOnce(fd, gathered, limits, isOut)) {
  }
  CloseFd(fd);
}

int PollTimeout(const Deadline& deadline, bool ticking) {
  int timeout = -1;
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    timeout = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 3600 * 1000));
  }
  // Without a descriptor for the child's end, look at it now and then.
  if (ticking && (timeout < 0 || timeout > 20)) timeout = 20;
  return timeout;
}

}  // namespace

void UseSpawnGuard(std::string program) { GuardProgram() = std::move(program); }

bool ProcessResult::Succeeded() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::expected<Child, std::string> Spawn(const SpawnRequest& request) {
  if (request.argv.empty()) return std::unexpected(std::string("no program given"));
  SpawnSetup setup;
  if (!setup.actions_ok || !setup.attributes_ok) return std::unexpected(std::string("cannot prepare child process"));
  if (request.out == Stream::Capture && pipe2(setup.pipes[0], O_CLOEXEC) != 0) return std::unexpected(ErrnoText(errno));
  if (request.err == Stream::Capture && pipe2(setup.pipes[1], O_CLOEXEC) != 0) return std::unexpected(ErrnoText(errno));

  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = AddStream(&setup.actions, request.out, 1, setup.pipes[0][1]);
  if (rc == 0) rc = AddStream(&setup.actions, request.err, 2, setup.pipes[1][1]);
  if (rc == 0 && !request.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.cwd.c_str());
  if (rc == 0) rc = ResetSignals(&setup.attributes, request.own_process_group);
  const bool guarded = request.die_with_parent && !GuardProgram().empty();
  GuardReport report;
  if (rc == 0 && guarded) rc = PrepareGuardReport(&setup.actions, report);
  if (rc != 0) return std::unexpected(ErrnoText(rc));

  std::string program = request.program.empty() ? request.argv.front() : request.program;
  bool search = request.search_path;
  std::vector<std::string> words = request.argv;
  if (guarded) {
    const char* lookup = search ? kGuardSearch : kGuardExact;
    words.insert(words.begin(),
                 {GuardProgram(), std::to_string(getpid()), std::to_string(report.write), lookup, program});
    program = GuardProgram();
    search = false;
  }
  std::vector<char*> argv = Pointers(words);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (!request.environment.empty()) {
    environment = ChildEnvironment(request.environment);
    envp = Pointers(environment);
  }
  char** env = request.environment.empty() ? environ : envp.data();

  Child child;
  rc = search ? posix_spawnp(&child.pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), env)
              : posix_spawn(&child.pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), env);
  if (rc != 0) return std::unexpected(ErrnoText(rc));
  if (guarded) {
    if (const int err = AwaitGuardReport(report); err != 0) {
      while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(ErrnoText(err));
    }
  }
  if (request.on_started) request.on_started(child.pid);
  std::swap(child.out, setup.pipes[0][0]);
  std::swap(child.err, setup.pipes[1][0]);
  return child;  // the write ends close with the setup
}

std::expected<ProcessResult, std::string> RunProcess(const SpawnRequest& request) {
  // One stream at most is captured: reading two pipes takes Gather's poll loop,
  // and no caller of the blocking form wants both.
  if (request.out == Stream::Capture && request.err == Stream::Capture) {
    return std::unexpected(std::string("cannot capture both output streams"));
  }
  Child child = TRY(Spawn(request));

  ProcessResult result;
  int& captured = child.out >= 0 ? child.out : child.err;
  while (captured >= 0) {
    char buffer[65536];
    const ssize_t n = read(captured, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseFd(captured);
    }
  }
  while (waitpid(child.pid, &result.wait_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(ErrnoText(errno));
  }
  return result;
}

Gathered Gather(Child& child, Deadline deadline, int stop_fd, const CaptureLimits& limits,
                std::chrono::milliseconds grace) {
  Gathered gathered;
  const pid_t group = child.pid;
  int pidfd = PidfdOpen(child.pid);
  bool ended = false;
  for (;;) {
    pollfd fds[4];
    nfds_t count = 0;
    const auto add = [&](int fd) {
      if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    };
    add(child.out);
    add(child.err);
    add(pidfd);
    add(stop_fd);
    const int ready = ::poll(fds, count, PollTimeout(deadline, pidfd < 0));
    if (ready < 0 && errno != EINTR) break;  // cannot wait any more: end it as on a deadline
    if (stop_fd >= 0 && ready > 0 && (fds[count - 1].revents & (POLLIN | POLLHUP))) {
      gathered.ending = Ending::Stopped;
      break;
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (fds[i].fd == child.out) ReadOnce(child.out, gathered, limits, true);
      if (fds[i].fd == child.err) ReadOnce(child.err, gathered, limits, false);
    }
    if (HasEnded(child.pid)) {
      ended = true;
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      gathered.ending = Ending::TimedOut;
      break;
    }
  }

  if (!ended) {
    ::kill(-group, SIGTERM);
    if (!AwaitEnd(child.pid, pidfd, grace)) ::kill(-group, SIGKILL);
  }
  // Whatever the child left running in its group goes with it: a background
  // process must neither outlive the run nor hold the pipe open.
  ::kill(-group, SIGKILL);
  Drain(child.out, gathered, limits, true);
  Drain(child.err, gathered, limits, false);
  while (waitpid(child.pid, &gathered.wait_status, 0) < 0 && errno == EINTR) {
  }
  CloseFd(pidfd);
  return gathered;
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
