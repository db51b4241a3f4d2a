#pragma once
// The spawn guard: the small program that Spawn puts between this process and a
// command started with die_with_parent (common/process.h), and what the two agree
// on.
//
// A process cannot be made to die with its parent from outside: the death signal
// (PR_SET_PDEATHSIG) is set by the process itself, and posix_spawn runs no code
// of ours in the child. Setting it and exec-ing /bin/sh would not do either:
// the shell forks the command it runs (dash does so even for a lone simple
// command), and the death signal does not pass across fork. So the guard stays:
// it leads the command's process group, starts the shell in it, and when its
// parent ends it kills the whole group. Until then it only waits, and ends the
// way the shell ended, so that its parent reads the shell's exit status or signal.

#include <optional>
#include <string>

namespace diagsnap {

// Its file name; it is installed beside the collector.
inline constexpr const char* kSpawnGuardName = "diagsnap-spawn-guard";

// The guard's arguments: <guard> <parent pid> <report fd> <exact|search> <program> <argv...>.
// On the report descriptor the guard writes, as an int errno value, why the
// command could not be started; it closes it without a word once it has been.
// The descriptor keeps the number it has in the parent, where it is close-on-exec,
// so that it takes the place of nothing the command would inherit (-1: no report
// is wanted). "search" looks the program up along PATH, "exact" starts it as named.
inline constexpr const char* kGuardExact = "exact";
inline constexpr const char* kGuardSearch = "search";

// The guard beside the running program, when it is there and can be run.
std::optional<std::string> SpawnGuardBesideThisProgram();

}  // namespace diagsnap
