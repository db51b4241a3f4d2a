#pragma once
// The collector's command line: its option table, and settling the parsed
// options into the run's settings.

#include <string>
#include <string_view>
#include <vector>

#include "collector/flags.h"
#include "collector/settings.h"

namespace diagsnap {

// Every option, short and long forms each as a flag of its own.
const std::vector<FlagSpec>& CollectorFlags();

// What settling decided about the run.
enum class SettleOutcome {
  Run,           // go on with the run sequence
  Help,          // print the help and end with status 0
  Version,       // print the version line and end with status 0
  Incompatible,  // --kubectl together with --oc: report and end with status 1
};

inline constexpr std::string_view kIncompatibleOptions = "Incompatible options is specified: --kubectl/--oc";

struct Settled {
  SettleOutcome outcome = SettleOutcome::Run;
  Settings settings;
};

// Applies the parsed options in their fixed order. Stops where the outcome is
// decided, so the settings of an Incompatible or Help outcome are only partly settled.
Settled SettleOptions(const ParsedFlags& flags);

// A decimal number with an optional sign; any other text gives 0, and a number
// beyond the 64-bit range the nearest limit.
int64_t ParseMaxFileSize(std::string_view text);

}  // namespace diagsnap
