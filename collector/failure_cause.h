#pragma once
// Why a client command went wrong, reduced to the few causes a person acts on:
// the account lacks a right, the object is gone, the server cannot be reached,
// the command ran out of time, or anything else.

#include <string_view>

#include "collector/command_runner.h"

namespace diagsnap {

enum class FailureCause { Forbidden, NotFound, ConnectionRefused, TimedOut, Other };

// Every cause, in the order the digest lists them.
inline constexpr FailureCause kAllCauses[] = {FailureCause::Forbidden, FailureCause::NotFound,
                                              FailureCause::ConnectionRefused, FailureCause::TimedOut,
                                              FailureCause::Other};

// The cause of a record that went wrong: timed out from its result, else from
// the client's reason line (ReasonLine), "Error from server (Forbidden): ..."
// being Forbidden.
FailureCause CauseOf(const CommandRecord& record);

// "Forbidden", "NotFound", "connection refused", "timed out", "other".
std::string_view CauseName(FailureCause cause);

// A command the server refused to this account: failed, the client saying Forbidden.
bool RefusedToAccount(const CommandRecord& record);

}  // namespace diagsnap
