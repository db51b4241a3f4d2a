#pragma once
// The one way a wrapper step ends the run: the line to write and the exit
// status. Helpers, the model, rendering and Wrap give it back as a value; only
// the command layer writes the line and ends the program, so every step can be
// called (by tests, by fuzzing, by a caller that wants to go on) without exiting.

#include <expected>
#include <string>
#include <utility>

namespace diagsnap::wrapper {

struct Failure {
  std::string line;   // written through the logger, with its time prefix
  int status = 1;     // the program's exit status
  bool plain = false; // written as it is, without the time prefix
  bool noSpace = false;  // the disk is full: what the run unpacked is removed to free it
};

template <typename T = void>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> failWith(std::string line, int status = 1) {
  return std::unexpected(Failure{std::move(line), status});
}

// "No space left on device while writing <path>": the same line wherever the disk fills up.
inline std::unexpected<Failure> noSpaceWhileWriting(const std::string& path) {
  return std::unexpected(Failure{"No space left on device while writing " + path, 1, false, true});
}

}  // namespace diagsnap::wrapper
