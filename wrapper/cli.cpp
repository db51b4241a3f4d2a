#include "wrapper/cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/redact.h"
#include "common/try.h"
#include "common/version.h"
#include "wrapper/completion.h"
#include "wrapper/interrupts.h"
#include "wrapper/logger.h"
#include "wrapper/wrap.h"

namespace diagsnap::wrapper {
namespace {

constexpr const char* kShortDescription = "diagsnapWrapper creates package with structure compatiable by Triage";
constexpr const char* kLongDescription =
    "diagsnapWrapper reads the collected tar.gz file and create a new file which is compatiable by Triage. "
    "\n\n\t\t\tIt expects tar.gz file to be in correct structure.";

constexpr const char* kRedactUsage =
    "Mask credentials in the collected files; see redaction-report.json (Optional. Default: false)";
constexpr const char* kRedactRulesUsage =
    "File of extra redaction rules, one regular expression a line; implies --redact (Optional. Default: none)";

bool isGeneratedCommand(const CLI::App* app) {
  return app->get_name() == kHelpCommandName || app->get_name() == kCompletionCommandName;
}

// A command's own help opens with the long description; the root's list of
// sub-commands shows the short one (the App's description). The generated
// commands describe themselves.
class WrapperFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    if (isGeneratedCommand(app)) return CLI::Formatter::make_description(app);
    return std::string(kLongDescription) + "\n\n";
  }
};

// The log bounds the root command passes on to the collector, in the order it
// passes them.
struct LogBoundOption {
  const char* name;
  const char* usage;
  std::optional<std::string> ExecConfig::*setting;
};
constexpr LogBoundOption kLogBounds[] = {
    {"--since", "Only log lines newer than this duration, e.g. 2h or 1h30m (Optional. Default: every line)",
     &ExecConfig::Since},
    {"--since-time", "Only log lines at or after this RFC 3339 time (Optional. Default: every line)",
     &ExecConfig::SinceTime},
    {"--tail", "Only the last N lines of each log (Optional. Default: every line)", &ExecConfig::Tail},
    {"--max-log-size", "Each log at most this many MiB, its newest lines kept (Optional. Default: no limit)",
     &ExecConfig::MaxLogSize},
};

// The commands with their flags bound to the result fields. The parser
// itself never enforces "required": it would demand the root's required flags
// even when only "packageOnly" runs, so they are checked per command afterwards.
struct Commands {
  CommandLine result;
  CLI::App root{kShortDescription, kRootCommandName};
  CLI::App* packageOnly = nullptr;
  CLI::App* help = nullptr;
  CLI::App* completion = nullptr;
  std::string helpTopic;
  std::string shell;
  std::string logBoundTexts[std::size(kLogBounds)];  // settled into the result by settleLogBounds

  Commands() {
    root.formatter(std::make_shared<WrapperFormatter>());
    // A flag given twice keeps its last value.
    root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    ExecConfig& c = result.exec;
    root.add_option("-f,--scriptfile", c.ScriptFile, "diagsnap-collector.sh script path. (Mandatory)");
    root.add_option("-n,--namespaces", c.Namespaces,
                    "List of Namespaces to collect. (Mandatory. Example: namespaces1,namespaces2");
    root.add_option("--max-file-size", c.MaxFileSize,
                    "Maximum size of file to capture per container in MB (Optional. Default: 500")
        ->capture_default_str();
    root.add_option("--local-timeout", c.LocalTimeout,
                    "Timeout for individual collection operations in Seconds (Optional. Default: no timeout");
    root.add_option("--global-timeout", c.GlobalTimeout, "Maximum timeout in Seconds. (Optional. Default: no timeout");
    root.add_option("--sesq-port", c.SESQPort, "Port for zeph-sesq-sentinel service. (Optional. Default: 26380")
        ->capture_default_str();
    root.add_flag("--kubectl", c.Kubectl, "Use kubectl client (Optional. Default: true)");
    root.add_flag("--oc", c.OC, "Use OC client (Optional. Default: false. Using kubectl client)");
    root.add_flag("--private-keys", c.PrivateKeys, "Allow to collect private keys (Optional. Default: false)");
    root.add_flag("--noclean", c.NoClean,
                  "Disable removing tmp directory after script finishes (Optional. Default: false)");
    // Both default to true although their texts say false; the help shows the texts as they are.
    root.add_flag("-d,--debug", c.Debug, "Enable Debug logs (Optional. Default: false)");
    root.add_flag("-v,--verbose", c.Verbose, "Enable Verbose mode (Optional. Default: false)");
    root.add_option("--parallel", c.Parallel,
                    "Maximum client commands the collector runs at once (Optional. Default: derived from the host)");
    root.add_option("--command-timeout", c.CommandTimeout,
                    "Seconds after which the collector ends one client command (Optional. Default: the collector's)");
    root.add_option("--run-timeout", c.RunTimeout,
                    "Seconds after which the collector stops and packs what it has (Optional. Default: none)");
    root.add_option("--context", c.Context, "Kubeconfig context to collect from (Optional. Default: the current one)");
    root.add_option("--kubeconfig", c.Kubeconfig, "Kubeconfig file to use (Optional. Default: the client's own)");
    for (size_t i = 0; i < std::size(kLogBounds); ++i) {
      root.add_option(kLogBounds[i].name, logBoundTexts[i], kLogBounds[i].usage);
    }
    root.add_flag("--redact", c.Redact, kRedactUsage);
    root.add_option("--redact-rules", c.RedactRules, kRedactRulesUsage);

    root.set_version_flag("--version", VersionLine(kProgramName));

    // Listed before packageOnly, in name order, as such generated commands usually are.
    completion = root.add_subcommand(kCompletionCommandName,
                                     "Generate the autocompletion script for the specified shell");
    completion->add_option("shell", shell, "The shell to complete in")
        ->required()
        ->check(CLI::IsMember(std::vector<std::string>(kCompletionShells.begin(), kCompletionShells.end())));
    help = root.add_subcommand(kHelpCommandName, "Help about any command");
    help->add_option("command", helpTopic, "The command to describe (default: the root command)");

    packageOnly = root.add_subcommand(kPackageOnlyCommandName, kShortDescription);
    PackageOnlyArgs& p = result.package;
    packageOnly->add_option("-f,--sourcefile", p.sourcefile, "File path of collected Tar Gzip.");
    packageOnly->add_option("-d,--destinationfile", p.destinationfile,
                            "Destination File path (Optional, default to Triage_$(sourcefile)).");
    packageOnly->add_option("-t,--tempfilepath", p.tempfilepath,
                            "Temporary File Path (Optional, default to FolderPath of sourcefile append with TMP_)");
    packageOnly->add_flag("--redact", p.redact, kRedactUsage);
    packageOnly->add_option("--redact-rules", p.redactRules, kRedactRulesUsage);
  }
};

bool isFlag(const CLI::Option* option) { return option->get_expected_max() == 0; }

// The root's sub-command of that name, or null.
CLI::App* findCommand(Commands& commands, const std::string& name) {
  for (CLI::App* sub : commands.root.get_subcommands({})) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// Brings the command line into the forms the parser reads the way this
// program defines them:
//   -d=false        -> --debug=false   (a short flag with "=value")
//   -f=x, --x=      -> --long, x       (a value after "=", possibly empty)
// It follows the command that each argument belongs to, so that "-d" means
// "debug" before "packageOnly" and "destinationfile" after it, and it never
// looks inside a value that an option takes from the next argument.
std::vector<std::string> normalizeArguments(Commands& commands, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  CLI::App* current = &commands.root;
  bool nextIsValue = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (nextIsValue) {
      nextIsValue = false;
      out.push_back(arg);
      continue;
    }
    if (arg == "--") {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    const bool isLong = arg.starts_with("--");
    const bool isShort = !isLong && arg.size() >= 2 && arg[0] == '-';
    if (!isLong && !isShort) {
      if (current == commands.help) {
        // The topic is a word even when it names a command: after "--" the
        // parser does not take it for that command.
        out.push_back("--");
        out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      if (current == &commands.root) {
        if (CLI::App* sub = findCommand(commands, arg)) current = sub;
      }
      out.push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = isLong ? arg.substr(0, equals) : arg.substr(0, 2);
    CLI::Option* option = current->get_option_no_throw(name);
    const bool attachedByEquals = equals != std::string::npos && (isLong || equals == 2);
    if (option == nullptr || (isShort && arg.size() > 2 && !attachedByEquals)) {
      out.push_back(arg);  // unknown to this command, or "-fvalue"/"-dv": the parser decides
      continue;
    }
    if (!attachedByEquals) {
      nextIsValue = !isFlag(option);
      out.push_back(arg);
      continue;
    }
    const std::string longName = "--" + option->get_lnames().front();
    const std::string value = arg.substr(equals + 1);
    if (isFlag(option)) {
      out.push_back(longName + "=" + value);
    } else {
      out.push_back(longName);
      out.push_back(value);
    }
  }
  return out;
}

std::string missingFlagsMessage(const std::vector<std::string>& missing) {
  std::string names;
  for (const auto& name : missing) {
    if (!names.empty()) names += ", ";
    names += "\"" + name + "\"";
  }
  return "required flag(s) " + names + " not set";
}

CommandLine refuse(const CLI::App& root, const std::string& message) {
  CommandLine refused;
  refused.action = CommandLine::Action::Refuse;
  // help() shows the sub-command's usage when the error arose inside it.
  refused.text = "Error: " + message + "\n" + root.help();
  return refused;
}

// The flags and sub-commands of one command, as the completion scripts need them.
CompletionCommand describeCommand(const CLI::App& app) {
  CompletionCommand command{app.get_name(), app.get_description(), {}, {}};
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional()) continue;
    CompletionFlag flag;
    if (!option->get_snames().empty()) flag.shortName = "-" + option->get_snames().front();
    if (!option->get_lnames().empty()) flag.longName = "--" + option->get_lnames().front();
    flag.description = option->get_description();
    flag.takesValue = !isFlag(option);
    command.flags.push_back(std::move(flag));
  }
  return command;
}

CompletionTree describeCommands(Commands& commands) {
  CompletionTree tree{kProgramName, describeCommand(commands.root), {}};
  tree.root.name.clear();
  for (CLI::App* sub : commands.root.get_subcommands({})) tree.root.arguments.push_back(sub->get_name());
  for (CLI::App* sub : commands.root.get_subcommands({})) {
    CompletionCommand command = describeCommand(*sub);
    if (sub == commands.help) command.arguments = tree.root.arguments;
    if (sub == commands.completion) command.arguments.assign(kCompletionShells.begin(), kCompletionShells.end());
    tree.commands.push_back(std::move(command));
  }
  return tree;
}

CommandLine showText(std::string text) {
  CommandLine shown;
  shown.action = CommandLine::Action::ShowHelp;
  shown.text = std::move(text);
  return shown;
}

// "help" alone is the root's help; "help <command>" is exactly what
// "<command> --help" prints.
CommandLine helpOn(Commands& commands) {
  if (commands.helpTopic.empty()) return parseCommandLine({"--help"});
  if (findCommand(commands, commands.helpTopic)) return parseCommandLine({commands.helpTopic, "--help"});
  return refuse(commands.root, fmt::format("unknown command \"{}\" for \"{}\"", commands.helpTopic, kRootCommandName));
}

// The parser reads the arguments from the back and names the unexpected ones
// in that order; the message lists them as the user wrote them.
std::string unexpectedArgumentsMessage(const std::vector<std::string>& args, const std::vector<std::string>& extras) {
  std::multiset<std::string> left(extras.begin(), extras.end());
  std::vector<std::string> ordered;
  for (const std::string& arg : args) {
    if (auto it = left.find(arg); it != left.end()) {
      ordered.push_back(arg);
      left.erase(it);
    }
  }
  const bool one = ordered.size() == 1;
  std::string message = one ? "The following argument was not expected:" : "The following arguments were not expected:";
  for (const std::string& arg : ordered) message += " " + arg;
  return message;
}

// --redact-rules implies --redact. packageOnly redacts with the redactor it
// builds; the root command passes the options to the collector, which builds its
// own, and keeps this one for a collected archive that comes back unredacted.
std::expected<void, std::string> settleRedaction(const Commands& commands, CommandLine& line) {
  const bool packageOnly = line.action == CommandLine::Action::RunPackageOnly;
  const CLI::App& command = packageOnly ? *commands.packageOnly : commands.root;
  bool& redact = packageOnly ? line.package.redact : line.exec.Redact;
  const std::string& rules = packageOnly ? line.package.redactRules : line.exec.RedactRules;
  const bool rulesGiven = command.count("--redact-rules") > 0;
  auto redactor =
      TRY(redact::RedactorForOptions(redact, rulesGiven ? std::optional<std::string>(rules) : std::nullopt));
  redact = redactor != nullptr;
  (packageOnly ? line.package.redactor : line.exec.Redactor) = std::move(redactor);
  return {};
}

// A log bound given with an empty value is passed on as it is, for the collector
// to refuse like any malformed one; only a bound not given at all is left out.
void settleLogBounds(const Commands& commands, ExecConfig& exec) {
  for (size_t i = 0; i < std::size(kLogBounds); ++i) {
    if (commands.root.count(kLogBounds[i].name) > 0) exec.*kLogBounds[i].setting = commands.logBoundTexts[i];
  }
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  Commands commands;
  const std::vector<std::string> normalized = normalizeArguments(commands, args);
  std::vector<std::string> reversed(normalized.rbegin(), normalized.rend());  // the parser consumes from the back
  try {
    commands.root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return showText(commands.root.help());
  } catch (const CLI::CallForVersion& version) {
    return showText(std::string(version.what()) + "\n");
  } catch (const CLI::ExtrasError&) {
    return refuse(commands.root, unexpectedArgumentsMessage(normalized, commands.root.remaining(true)));
  } catch (const CLI::ParseError& e) {
    return refuse(commands.root, e.what());
  }

  std::vector<std::string> missing;
  CommandLine result = commands.result;
  if (!commands.root.get_subcommands().empty()) {
    // The root's flags belong to the root command alone, also when they stand
    // before the sub-command's name.
    for (const CLI::Option* option : commands.root.get_options()) {
      if (option->count() > 0 && option != commands.root.get_help_ptr()) {
        return refuse(commands.root, "unknown flag: " + option->get_name());
      }
    }
  }
  if (commands.help->parsed()) return helpOn(commands);
  if (commands.completion->parsed()) return showText(*CompletionScript(describeCommands(commands), commands.shell));
  if (commands.packageOnly->parsed()) {
    if (commands.packageOnly->count("--sourcefile") == 0) missing.push_back("sourcefile");
    result.action = CommandLine::Action::RunPackageOnly;
  } else {
    // Present counts, even with an empty value.
    if (commands.root.count("--namespaces") == 0) missing.push_back("namespaces");
    if (commands.root.count("--scriptfile") == 0) missing.push_back("scriptfile");
    result.action = CommandLine::Action::RunRoot;
    settleLogBounds(commands, result.exec);
  }
  if (!missing.empty()) return refuse(commands.root, missingFlagsMessage(missing));
  // A bad rule is refused before the collector runs or anything is unpacked.
  if (auto redaction = settleRedaction(commands, result); !redaction) return refuse(commands.root, redaction.error());
  return result;
}

int finishRun(const Outcome<>& outcome) {
  std::fflush(stdout);
  if (outcome) return 0;
  const Failure& failure = outcome.error();
  if (failure.plain) {
    std::fputs((failure.line + "\n").c_str(), stderr);
    std::fflush(stderr);
  } else {
    logLine(failure.line);
  }
  return failure.status;
}

int runCommandLine(const std::vector<std::string>& args) {
  const CommandLine line = parseCommandLine(args);
  switch (line.action) {
    case CommandLine::Action::ShowHelp:
      std::fputs(line.text.c_str(), stdout);
      return 0;
    case CommandLine::Action::Refuse:
      std::fputs(line.text.c_str(), stderr);
      return 1;
    case CommandLine::Action::RunPackageOnly:
      forwardInterrupts();
      return finishRun(Wrap(line.package.sourcefile, line.package.destinationfile, line.package.tempfilepath,
                            line.package.redactor));
    case CommandLine::Action::RunRoot:
      forwardInterrupts();
      return finishRun(line.exec.Execute());
  }
  return 1;
}

}  // namespace diagsnap::wrapper
