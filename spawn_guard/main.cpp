// diagsnap-spawn-guard: runs one command for the collector and ends it, with
// everything in its process group, when the collector ends, however it ends
// (SIGKILL included). See common/spawn_guard.h for why it exists and what it is
// given; Spawn (common/process.cpp) is its only caller.
//
// Only the C library is used, so that starting it costs as little as possible:
// it runs once per client command.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/spawn_guard.h"

extern char** environ;

namespace {

// The signal the guard gets when its parent ends. It is also the one the
// command's group gets when the collector stops it, which the guard outlives to
// pass on how the shell ended: so whichever it was, the guard looks whether its
// parent is gone. The kernel sends it as well when the *thread* that spawned the
// guard ends; the guard then has passed to another thread of the same process,
// getppid() is unchanged, and the command runs on.
constexpr int kParentDeathSignal = SIGTERM;

// How the guard ends when it starts nothing (nobody may be left to read it).
constexpr int kParentGoneStatus = 125;
constexpr int kNotStartedStatus = 127;

// Ends the guard the way the command ended, so its parent reads the command's
// status. A command killed by a signal is mirrored by the same signal; a core it
// dumped was its own, so the guard dumps none.
[[noreturn]] void EndAs(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1);
}

// Everything in the group goes, the guard last. A guard that does not lead a
// group of its own shares one with others: then it ends its command alone.
[[noreturn]] void EndEverything(pid_t command) {
  if (::getpgrp() == ::getpid()) ::kill(0, SIGKILL);
  ::kill(command, SIGKILL);
  ::_exit(kParentGoneStatus);
}

// A positive decimal number, or -1.
int ParseNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = ::strtol(text, &end, 10);
  return (errno != 0 || end == text || *end != '\0' || value <= 0 || value > INT_MAX) ? -1 : static_cast<int>(value);
}

void Report(int report, int err) {
  if (::write(report, &err, sizeof err) < 0) return;  // the parent is gone: no one to tell
}

// Starts the command in the guard's own process group, with no signal blocked
// (the guard blocks two for itself). Zero, or why it could not.
int StartCommand(bool search, const char* program, char** argv, pid_t* command) {
  posix_spawnattr_t attributes;
  if (const int rc = ::posix_spawnattr_init(&attributes); rc != 0) return rc;
  sigset_t none;
  sigemptyset(&none);
  int rc = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) {
    rc = search ? ::posix_spawnp(command, program, nullptr, &attributes, argv, environ)
                : ::posix_spawn(command, program, nullptr, &attributes, argv, environ);
  }
  ::posix_spawnattr_destroy(&attributes);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return kNotStartedStatus;
  const pid_t parent = ParseNumber(argv[1]);
  const int report = ParseNumber(argv[2]);  // -1: no one to report to
  const bool search = ::strcmp(argv[3], diagsnap::kGuardSearch) == 0;
  const char* program = argv[4];
  char** command_argv = argv + 5;
  ::fcntl(report, F_SETFD, FD_CLOEXEC);  // the command must not hold the report open

  // Blocked before anything can send them and taken by sigwaitinfo below, so
  // neither the death signal nor the command's end slips by between the steps.
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, kParentDeathSignal);
  sigaddset(&watched, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);

  // A parent that ended before the death signal was set sends none: look once.
  if (::prctl(PR_SET_PDEATHSIG, kParentDeathSignal) != 0 || ::getppid() != parent) {
    Report(report, ECHILD);
    return kParentGoneStatus;
  }
  pid_t command = -1;
  if (const int err = StartCommand(search, program, command_argv, &command); err != 0) {
    Report(report, err);
    return kNotStartedStatus;
  }
  ::close(report);  // started: the parent reads the end of the report

  for (;;) {
    const int sig = ::sigwaitinfo(&watched, nullptr);
    if (sig == SIGCHLD) {
      int wait_status = 0;
      if (::waitpid(command, &wait_status, WNOHANG) == command) EndAs(wait_status);
    } else if (sig == kParentDeathSignal && ::getppid() != parent) {
      EndEverything(command);
    }
  }
}
