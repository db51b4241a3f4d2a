#pragma once
// The collector's options: one table that says, for every option, its names,
// kind and usage texts, how its value lands in the settings, how the status
// record and the variable dump show it. Parsing, settling, the record's settings
// and the dump are all read from it, so a new option is one row.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "collector/flags.h"
#include "collector/settings.h"
#include "collector/status_record.h"

namespace diagsnap {

// How a parsed option lands in the settings.
enum class Settle {
  Text,         // the short form when non-empty, else the long form when non-empty
  TrimmedText,  // Text with the white space around it dropped
  Megabytes,    // Text read as a decimal number (ParseMaxFileSize)
  Flag,         // true when either form is true
  FlagOff,      // false when either form is true
  Positive,     // the short form when above 0, else the long form when above 0
  Seconds,      // the short form when 0 or more, else the long form when 0 or more
  Client,       // the client the option names (--kubectl, --oc)
  LogBound,     // the text as given, even empty; checked with the other log bounds (log_window.h)
  RulesFile,    // the path as given, even empty; its rules are loaded when settling (redaction.h)
  Outcome,      // --help, --version: no setting, they decide what the run does
};

using SettingTarget = std::variant<std::monostate, std::string Settings::*, bool Settings::*, int64_t Settings::*>;

struct OptionSpec {
  std::string_view shortName;  // empty: the option has only its long name
  std::string_view longName;   // also its key in the status record's settings
  FlagKind kind;
  std::string_view usageShort;
  std::string_view usageLong;
  Settle settle;
  SettingTarget target;
  std::string_view client = {};  // Settle::Client: the client it names
  int dumpAt = 0;                // place in the variable dump, from 1; 0: not dumped
  std::string_view dumpName = {};
  int64_t (*derived)() = nullptr;  // the value when the option is not given; null: the settings' default
};

// Every option, in the order the status record lists them.
const std::vector<OptionSpec>& CollectorOptions();

// Every option, short and long forms each as a flag of its own, for the parser.
const std::vector<FlagSpec>& CollectorFlags();

// What settling decided about the run.
enum class SettleOutcome {
  Run,           // go on with the run sequence
  Help,          // print the help and end with status 0
  Version,       // print the version line and end with status 0
  Incompatible,  // --kubectl together with --oc: report and end with status 1
  Refused,       // a value no run can use: print the refusal like a parse refusal, end with status 2
};

inline constexpr std::string_view kIncompatibleOptions = "Incompatible options is specified: --kubectl/--oc";

struct Settled {
  SettleOutcome outcome = SettleOutcome::Run;
  Settings settings;
  std::string refusal;  // SettleOutcome::Refused: the message line, without newline
};

// Every option into the settings; then the outcome: a refused value (the log
// bounds, then the redaction rules), then conflicting clients, then help, then
// the version, else the run.
Settled SettleOptions(const ParsedFlags& flags);

// The settings as the status record lists them, keyed by the options' long names.
std::vector<std::pair<std::string, SettingValue>> SettingsForRecord(const Settings& settings);

// The variable dump's lines after "Variables:", in their order; the client line
// shows the client the run chose.
std::vector<std::string> VariableDump(const Settings& settings, std::string_view chosenClient);

// A decimal number with an optional sign; any other text gives 0, and a number
// beyond the 64-bit range the nearest limit.
int64_t ParseMaxFileSize(std::string_view text);

// Most client commands run at once when -p/--parallel is not given: derived from the
// host's cores and available memory (a client process costs up to 64 MB).
int64_t DefaultParallel();

}  // namespace diagsnap
