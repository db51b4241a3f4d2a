/*
 * Answers kubectl command lines in process from a JSON fixture and keeps a log that tests read
 * afterwards. FakeClusterRunner::Run passes client calls to the current FakeCluster, does two
 * local helper commands itself and gives the rest to a real shell. FakeCluster::Answer logs the
 * call, may hold it at a rendezvous, takes its answer from a "fail" rule or from Run, then applies
 * the pipes and the redirect. Calls come from several threads at once: the fixture is read without
 * a lock, while logs, counters and archives are guarded by mutex_.
 */
#include "tests/unit/collector/fake_cluster.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "common/text.h"

namespace diagsnap::testing {
namespace {

using nlohmann::json;

// These strings are compared word for word with the collector's arguments. If the collector
// changes its template, jsonpath or tool path, the call no longer matches and is recorded as
// unexpected until the string here follows.
const std::string kNameTemplate = "{{range .items}}{{.metadata.name}} {{end}}";
const std::string kContainersJsonpath = "jsonpath={.spec.containers[*].name}";
const std::string kTool = "/usr/bin/diagsnap-collect";
const std::string kToolArchive = "/tmp/diagsnap.tar.gz";

// Thrown for an error a real client would report. FakeCluster::Run turns it into an answer with
// this status and the message on stderr, so the call still counts as a known one.
struct Failure {
  int status;
  std::string message;
};
// Thrown for a command line the fake doesn't model. It passes through FakeCluster::Run uncaught,
// and Answer then lists the call in unexpected_ and answers with status 64.
struct UnexpectedCall {};

// A JSON string is also a valid double-quoted YAML scalar, so names with quotes, spaces or dollar
// signs come through a YAML parser unchanged.
std::string Quoted(const std::string& text) { return json(text).dump(); }

// The member under key, or an empty value; never a copy of a large fixture.
const json& At(const json& object, const std::string& key) {
  // A missing key and a non-object both give this shared null, which outlives the call. Lookups
  // can therefore be nested without checks: At(At(x, "a"), "b") is null when "a" is absent, and
  // Names of null is an empty list.
  static const json kNothing;
  if (!object.is_object()) return kNothing;
  const auto it = object.find(key);
  return it == object.end() ? kNothing : *it;
}

std::string Key(const std::string& ns, const std::string& pod, const std::string& container) {
  return ns + "/" + pod + "/" + container;
}

// The word must equal a whole argument, so "pod" doesn't match a call that says "pods".
bool HoldsWord(const Argv& argv, const json& word) {
  return std::find(argv.begin(), argv.end(), word.get<std::string>()) != argv.end();
}

// A rule applies to a call that holds every one of its words and none of its "without" words.
const json* RuleFor(const json& fixture, const char* key, const Argv& argv) {
  // The first matching rule in fixture order wins, so a narrow rule must stand before a broad one.
  // Every rule needs "words"; an empty list there matches any call. The returned pointer points
  // into the fixture and is valid as long as that is.
  if (!fixture.contains(key)) return nullptr;
  for (const json& rule : fixture[key]) {
    const json& without = At(rule, "without");
    const bool excluded = without.is_array() && std::any_of(without.begin(), without.end(),
                                                            [&](const json& word) { return HoldsWord(argv, word); });
    if (!excluded && std::all_of(rule["words"].begin(), rule["words"].end(),
                                 [&](const json& word) { return HoldsWord(argv, word); })) {
      return &rule;
    }
  }
  return nullptr;
}

// Accepts both ways a fixture can name things: an object gives its keys in sorted order, an array
// its strings in the order written.
std::vector<std::string> Names(const json& object) {
  std::vector<std::string> names;
  if (object.is_object()) {
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  } else if (object.is_array()) {
    for (const json& name : object) names.push_back(name.get<std::string>());
  }
  return names;
}

// The pipes the collector puts after a client command, as the local shell runs them.
// The pipeline's status is its last command's.
// The window words after "logs -n <ns> <pod> -c <c> [--previous]": --since= and
// --since-time= are taken (the fake's lines carry no times), --tail=N keeps the
// last N lines; any other word is no line the collector sends.
std::optional<int64_t> ReadLogWindow(const Argv& words) {
  std::optional<int64_t> tail;
  for (const std::string& word : words) {
    if (word.starts_with("--since=") || word.starts_with("--since-time=")) continue;
    if (!word.starts_with("--tail=")) throw UnexpectedCall{};
    // The prefix is 7 characters long, so "--tail=200" gives 200. When the word is repeated, the
    // last one counts.
    tail = std::stoll(word.substr(7));
  }
  return tail;
}

// The last n lines of text (a last line without a newline counts); all of it without n.
std::string LastLines(const std::string& text, std::optional<int64_t> n) {
  if (!n) return text;
  // Walks back from the end and stops just after the newline that precedes the wanted lines. The
  // newline that ends the text isn't counted: for "a\nb\nc\n" and n = 2 the scan skips index 5,
  // counts those at 3 and 1, and returns "b\nc\n". With fewer than n lines it reaches 0 and
  // returns everything. For n = 0 the count never matches, hence the separate case in the return.
  size_t start = text.size();
  for (int64_t lines = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && start != text.size() && ++lines == *n) break;
  }
  return *n == 0 ? std::string() : text.substr(start);
}

// Rewrites the output and status in place, as one more stage of the pipeline. The client's own
// status is lost: a client that exits 1 with no output ends as 0 after tr, but as 1 after grep.
void ApplyClause(const std::string& clause, std::string& out, int& status) {
  if (clause == "| tr \"\\n\" \" \"") {
    std::replace(out.begin(), out.end(), '\n', ' ');
    status = 0;
  } else if (clause == "| grep -v corepxmpipe") {
    std::string kept;
    for (const std::string& line : SplitKeepEmpty(out, '\n')) {
      // Empty lines are dropped too, so an output of bare newlines counts as nothing kept and
      // gives grep's status 1.
      if (!line.empty() && line.find("corepxmpipe") == std::string::npos) kept += line + "\n";
    }
    out = kept;
    status = kept.empty() ? 1 : 0;
  } else {
    throw UnexpectedCall{};
  }
}

}  // namespace

// A fixture that isn't valid JSON throws here, before any call is answered.
FakeCluster::FakeCluster(const std::string& fixtureJson) : fixture_(json::parse(fixtureJson)) {}

// Counts a call as running and raises the peak. A call with a rendezvous rule then waits; the wait
// releases the mutex, so others can still enter and be counted.
void FakeCluster::Enter(const json* meeting) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++running_;
  most_ = std::max(most_, running_);
  changed_.notify_all();
  if (meeting == nullptr) return;
  // Held until count calls have run at once, so a test of how many run together
  // sees them together however loaded the machine is.
  const int count = meeting->value("count", 2);
  const auto seconds = std::chrono::duration<double>(meeting->value("seconds", 10.0));
  // The test is on the peak, not on the calls running now: a waiter that wakes after others have
  // left still passes, and once the peak is reached later calls aren't held at all. Calls that
  // match no rendezvous rule count towards it too. On time-out the call simply goes on, and the
  // low peak shows in MostConcurrent.
  changed_.wait_for(lock, seconds, [&] { return most_ >= count; });
}

void FakeCluster::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  changed_.notify_all();
}

CommandRecord FakeCluster::Answer(const ShellLine& line, const RunOptions& options) {
  CommandRecord record;
  record.line = line.Text();
  record.task = options.task;
  record.timeout_seconds = options.timeout_seconds;
  record.started = Now();
  const Argv argv = line.Argv();
  // Drops the client's name, so rules, call log and Run all see the words from the subcommand on.
  // The line must therefore have at least one word, which FakeClusterRunner::Run checks.
  const Argv a(argv.begin() + 1, argv.end());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the rendezvous and before any answer, so the list is in order of arrival and
    // also holds calls that fail or aren't recognised.
    calls_.push_back(a);
  }
  Enter(RuleFor(fixture_, "rendezvous", a));

  Answered answered;
  try {
    // A "fail" rule goes before Run and can replace any answer, even a good one: with status 0 and
    // a "stdout" it serves made-up output. The pipes below still apply to it.
    if (const json* failing = RuleFor(fixture_, "fail", a)) {
      if (failing->value("partial_copy", false) && !a.empty() && a[0] == "cp" && a.size() == 7) {
        // Leaves a cut-off file at the copy's destination, a[4] in "cp -n <ns> <source>
        // <destination> -c <container>". The length of 11 is given because the text holds a NUL
        // byte, at which a plain C string would end.
        std::ofstream(a[4], std::ios::binary) << std::string("\x1f\x8b\x08\x00partial", 11);
      }
      answered = {failing->value("status", 1), failing->value("stdout", ""),
                  failing->value("stderr", "fake kubectl: failing as the fixture asks\n")};
    } else {
      answered = Run(a);
    }
    for (const auto& piece : line.Pieces()) {
      if (piece.kind == ShellLine::Kind::Clause) ApplyClause(piece.text, answered.out, answered.status);
    }
  } catch (const UnexpectedCall&) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unexpected_.push_back(a);
    }
    answered = {64, "", "fake kubectl: unsupported command\n"};
  }
  // Reached by failed and unexpected calls as well, since both are settled above; otherwise
  // running_ would stay too high and inflate the peak of later calls.
  Leave();

  // The shell makes the redirect's file before the command runs, whatever it answers.
  if (const auto& path = line.Redirect()) {
    // A failed command thus leaves an empty file, and an older one is truncated. What went to the
    // file is cleared from the record, as the caller of a redirected command sees no output.
    std::ofstream file(*path, std::ios::binary | std::ios::trunc);
    file << answered.out;
    if (!file) answered = {1, "", "sh: cannot create " + *path + "\n"};
    answered.out.clear();
  }
  record.exit_status = answered.status;
  // The wait status of a process that exited normally holds the exit code in its second byte: exit
  // 3 becomes 768.
  record.wait_status = answered.status << 8;
  record.result = answered.status == 0 ? CommandResultKind::Ok : CommandResultKind::Failed;
  record.output = answered.out;
  record.stderr_tail = answered.err;
  record.seconds = std::chrono::duration<double>(Now() - record.started).count();
  return record;
}

FakeCluster::Answered FakeCluster::Run(const Argv& a) {
  const json& namespaces = At(fixture_, "namespaces");
  // Unlike At, this fails for an unknown namespace, so a listing there gives a NotFound error
  // rather than an empty success.
  const auto space = [&](const std::string& ns) -> const json& {
    if (!namespaces.contains(ns)) throw Failure{1, "Error from server (NotFound): namespaces \"" + ns + "\" not found"};
    return At(namespaces, ns);
  };
  const auto pods = [&](const std::string& ns) -> const json& { return At(space(ns), "pods"); };
  const auto objects = [&](const std::string& ns, const std::string& kind) -> std::vector<std::string> {
    // Pods have their own member in the fixture; the names of other kinds come from "objects".
    if (kind == "pods" || kind == "pod") return Names(pods(ns));
    return Names(At(At(space(ns), "objects"), kind));
  };
  const auto listing = [&](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += name + " ";
    // Each name is followed by a space, as the template prints it: "a b ". The fixture's suffix is
    // then put after every such listing.
    return Answered{0, out + fixture_.value("listing_suffix", ""), ""};
  };

  try {
    if (a == Argv{"version"}) return {0, "Client Version: v1.29.0-fake\n", ""};
    // The account may do whatever it asks; a "fail" rule answers "no" for one that may not.
    if (a.size() == 6 && a[0] == "auth" && a[1] == "can-i" && a[4] == "-n") return {0, "yes\n", ""};
    if (a.size() == 3 && a[0] == "get" && a[1] == "namespace") {
      // Called only for its NotFound failure.
      space(a[2]);
      return {0, "NAME   STATUS   AGE\n" + a[2] + "   Active   1d\n", ""};
    }
    if (a.size() == 4 && a[0] == "api-resources" && a[1] == "-o=name" && a[3] == "--sort-by=name") {
      std::vector<std::string> kinds;
      if (a[2] == "--namespaced=true") {
        kinds = Names(At(fixture_, "namespaced_kinds"));
      } else if (a[2] == "--namespaced=false") {
        kinds = Names(At(fixture_, "cluster_objects"));
      } else {
        throw UnexpectedCall{};
      }
      // A fixture array keeps its written order, so the kinds are sorted here to honour
      // --sort-by=name.
      std::sort(kinds.begin(), kinds.end());
      std::string out;
      for (const std::string& kind : kinds) out += kind + "\n";
      return {0, out, ""};
    }
    if (a.size() == 6 && a[0] == "-n" && a[2] == "get" && a[4] == "--template" && a[5] == kNameTemplate) {
      return listing(objects(a[1], a[3]));
    }
    if (a.size() == 4 && a[0] == "get" && a[2] == "--template" && a[3] == kNameTemplate) {
      return listing(Names(At(At(fixture_, "cluster_objects"), a[1])));
    }
    if (a.size() == 7 && a[0] == "-n" && a[2] == "get" && a[3] == "pod" && a[5] == "-o" && a[6] == kContainersJsonpath) {
      if (!pods(a[1]).contains(a[4])) throw Failure{1, "Error from server (NotFound): pods \"" + a[4] + "\" not found"};
      return {0, Joined(Names(At(At(pods(a[1]), a[4]), "containers")), " "), ""};
    }
    // Must come after the namespace check and the name listing, which also start with "get": Dump
    // rejects any "get" that doesn't end in "-o yaml".
    if (a.size() >= 2 && (a[0] == "get" || a[0] == "describe")) return Dump(a);
    if (a.size() >= 9 && a[0] == "exec" && a[1] == "-i" && a[2] == "-n" && a[5] == "-c" && a[7] == "--") {
      return Exec(a[3], a[4], a[6], Argv(a.begin() + 8, a.end()));
    }
    if (a.size() == 7 && a[0] == "cp" && a[1] == "-n" && a[5] == "-c") return Copy(a[2], a[3], a[4], a[6]);
    if (a.size() >= 6 && a[0] == "logs" && a[1] == "-n" && a[4] == "-c") {
      const bool previous = a.size() > 6 && a[6] == "--previous";
      // The window words start after the container name at index 6, or at 7 when "--previous"
      // stands there.
      const std::optional<int64_t> tail = ReadLogWindow(Argv(a.begin() + (previous ? 7 : 6), a.end()));
      const json& spec = At(pods(a[2]), a[3]);
      // Regular containers are searched before init containers. An empty object in the fixture is
      // a container with default values; only a missing one is null and leads to the error below.
      const json& c = At(At(spec, "containers"), a[5]).is_null() ? At(At(spec, "init_containers"), a[5])
                                                                  : At(At(spec, "containers"), a[5]);
      if (c.is_null()) throw Failure{1, "error: container " + a[5] + " not found in pod " + a[3]};
      const std::string who = a[2] + "/" + a[3] + "/" + a[5];
      if (!previous) return {0, LastLines(c.value("log", "log of " + who + "\n"), tail), ""};
      // A container that never restarted has no previous log, so asking for one fails even if the
      // fixture gives a "previous_log".
      if (c.value("restarts", 0) == 0) {
        throw Failure{1, "Error from server (BadRequest): previous terminated container \"" + a[5] + "\" in pod \"" +
                             a[3] + "\" not found"};
      }
      return {0, LastLines(c.value("previous_log", "previous log of " + who + "\n"), tail), ""};
    }
    if (a == Argv{"cluster-info", "dump"}) return {0, "{\"kind\": \"NodeList\", \"items\": []}\n", ""};
  } catch (const Failure& failure) {
    return {failure.status, "", failure.message + "\n"};
  }
  throw UnexpectedCall{};
}

// Peels the arguments from both ends. "get pod -n ns1 pod-a -o yaml" first loses "-o yaml", then
// "-n ns1", and leaves the name pod-a; without a name the whole kind is dumped, and without -n the
// cluster's own objects. More than one word left over makes the call unexpected.
FakeCluster::Answered FakeCluster::Dump(const Argv& a) {
  const std::string verb = a[0];
  const std::string kind = a[1];
  Argv rest(a.begin() + 2, a.end());
  bool yaml = false;
  if (verb == "get") {
    if (rest.size() < 2 || rest[rest.size() - 2] != "-o" || rest.back() != "yaml") throw UnexpectedCall{};
    rest.resize(rest.size() - 2);
    yaml = true;
  }
  std::string ns;
  if (!rest.empty() && rest[0] == "-n") {
    if (rest.size() < 2) throw UnexpectedCall{};
    ns = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  if (rest.size() > 1) throw UnexpectedCall{};
  const std::string name = rest.empty() ? "" : rest[0];
  const json& namespaces = At(fixture_, "namespaces");
  if (!ns.empty() && !namespaces.contains(ns)) {
    throw Failure{1, "Error from server (NotFound): namespaces \"" + ns + "\" not found"};
  }

  if ((kind == "pod" || kind == "pods") && !ns.empty() && !name.empty()) {
    const json& pods = At(At(namespaces, ns), "pods");
    if (!pods.contains(name)) throw Failure{1, "Error from server (NotFound): pods \"" + name + "\" not found"};
    const json& spec = At(pods, name);
    const json containers = At(spec, "containers").is_null() ? json::object() : At(spec, "containers");
    const json inits = At(spec, "init_containers").is_null() ? json::object() : At(spec, "init_containers");
    if (yaml) {
      std::string out = "apiVersion: v1\nkind: Pod\nmetadata:\n  name: " + Quoted(name) + "\n  namespace: " +
                        Quoted(ns) + "\nspec:\n";
      // The init groups are added only when there are any, so the YAML of other pods lacks those
      // keys. The same list drives spec and status, which keeps their names in step.
      std::vector<std::tuple<std::string, std::string, json>> groups = {{"containers", "containerStatuses", containers}};
      if (!inits.empty()) groups.emplace_back("initContainers", "initContainerStatuses", inits);
      for (const auto& [key, statusKey, group] : groups) {
        out += "  " + key + ":\n";
        for (auto it = group.begin(); it != group.end(); ++it) {
          out += "  - name: " + Quoted(it.key()) + "\n    image: " + Quoted("example/" + it.key() + ":1") + "\n";
          const json env = it.value().value("env", json::object());
          if (!env.empty()) out += "    env:\n";
          for (auto var = env.begin(); var != env.end(); ++var) {
            out += "    - name: " + Quoted(var.key()) + "\n      value: " + Quoted(var.value().get<std::string>()) + "\n";
          }
        }
      }
      out += "status:\n";
      for (const auto& [key, statusKey, group] : groups) {
        out += "  " + statusKey + ":\n";
        for (auto it = group.begin(); it != group.end(); ++it) {
          out += "  - name: " + Quoted(it.key()) + "\n    containerID: " +
                 Quoted("containerd://" + ns + "/" + name + "/" + it.key()) + "\n    image: " +
                 Quoted("example/" + it.key() + ":1") + "\n";
          // Written only when the fixture gives "restarts", so a reader must also cope with a
          // status that has no restartCount.
          if (it.value().contains("restarts")) out += "    restartCount: " + it.value()["restarts"].dump() + "\n";
        }
      }
      return {0, out, ""};
    }
    std::vector<std::string> sesq;
    // A single string gives one line, a list gives one line per value.
    if (spec.contains("sesq")) sesq = spec["sesq"].is_string() ? std::vector<std::string>{spec["sesq"]} : Names(spec["sesq"]);
    std::string out = "Name:         " + name + "\nNamespace:    " + ns + "\nContainers:\n";
    bool first = true;
    for (auto it = containers.begin(); it != containers.end(); ++it) {
      out += "  " + it.key() + ":\n    Environment:\n      LOG_LEVEL:  info\n";
      const json env = it.value().value("env", json::object());
      for (auto var = env.begin(); var != env.end(); ++var) {
        out += "      " + var.key() + ":  " + var.value().get<std::string>() + "\n";
      }
      // Only the first container in name order carries these lines, so each value appears once per
      // pod.
      if (first) {
        for (const std::string& value : sesq) out += "      SESSIONDB_EXTERNAL_SERVICE:\t " + value + "\n";
      }
      first = false;
    }
    return {0, out, ""};
  }

  std::vector<std::string> names = ns.empty() ? Names(At(At(fixture_, "cluster_objects"), kind))
                                              : Names(At(At(At(namespaces, ns), "objects"), kind));
  // A named object must exist, whereas dumping a kind that has no objects succeeds with an empty
  // list.
  if (!name.empty()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      throw Failure{1, "Error from server (NotFound): " + kind + " \"" + name + "\" not found"};
    }
    names = {name};
  }
  std::vector<std::string> parts;
  for (const std::string& object : names) {
    const json data = ns.empty() ? json::object() : At(At(At(At(namespaces, ns), "object_data"), kind), object);
    std::string part = yaml ? "- kind: " + Quoted(kind) + "\n  name: " + Quoted(object) + "\n  namespace: " + Quoted(ns)
                            : "Name:  " + object + "\nKind:  " + kind + "\nNamespace:  " + ns + "\n";
    if (data.is_object() && !data.empty()) part += yaml ? "\n  data:" : "\nData\n====\n";
    // The object check is needed because key() throws on an iterator over anything else.
    for (auto it = data.begin(); data.is_object() && it != data.end(); ++it) {
      part += yaml ? "\n    " + it.key() + ": " + Quoted(it.value().get<std::string>())
                   : it.key() + ":\n----\n" + it.value().get<std::string>() + "\n\n";
    }
    parts.push_back(std::move(part));
  }
  if (yaml) return {0, "apiVersion: v1\nkind: List\nitems:\n" + Joined(parts, "\n") + "\n", ""};
  return {0, Joined(parts, "\n"), ""};
}

FakeCluster::Answered FakeCluster::Exec(const std::string& ns, const std::string& pod, const std::string& container,
                                        const Argv& command) {
  const json& pods = At(At(At(fixture_, "namespaces"), ns), "pods");
  if (!pods.contains(pod)) throw Failure{1, "Error from server (NotFound): pods \"" + pod + "\" not found"};
  const json& containers = At(At(pods, pod), "containers");
  if (!containers.contains(container)) throw Failure{1, "error: container " + container + " not found in pod " + pod};
  const json& spec = At(containers, container);
  // "absent" and "fail" are the special values; any other, such as "ok", is a tool that works.
  const std::string tool = spec.value("tool", "absent");
  const std::string key = Key(ns, pod, container);

  if (command == Argv{"ls", "-1", "/shared/core"}) {
    if (!spec.contains("cores")) throw Failure{2, "ls: cannot access '/shared/core': No such file or directory"};
    std::string out;
    for (const std::string& name : Names(spec["cores"])) out += name + "\n";
    return {0, out, ""};
  }
  if (command == Argv{"ls", "-l", kTool}) {
    if (tool == "absent") throw Failure{2, "ls: cannot access '" + kTool + "': No such file or directory"};
    return {0, "-rwxr-xr-x 1 root root 4096 Jan  1 00:00 " + kTool + "\n", ""};
  }
  if (!command.empty() && command[0] == kTool) {
    if (tool == "absent") throw Failure{127, "exec: not found"};
    if (tool == "fail") throw Failure{3, "diagsnap-collect: collection failed"};
    // The text names the container and the tool's options, so a test can tell from a copied
    // archive which run made it.
    const std::string archive = "snapshot of " + key + " with " + Joined(Argv(command.begin() + 1, command.end()), " ");
    std::lock_guard<std::mutex> lock(mutex_);
    // inContainer_ mirrors the file in the container and loses it on rm; made_ keeps the last
    // archive, so a test can still compare after the clean-up.
    inContainer_[key] = archive;
    made_[key] = archive;
    return {0, "collected\n", ""};
  }
  if (command == Argv{"rm", "-f", kToolArchive}) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing a missing key does nothing, just as rm -f succeeds without the file.
    inContainer_.erase(key);
    return {0, "", ""};
  }
  if (!command.empty() && command[0] == "binq") {
    if (!spec.value("binq", false)) throw Failure{127, "binq: not found"};
    return {0, "binq dump: " + Joined(Argv(command.begin() + 1, command.end()), " ") + "\n", ""};
  }
  throw UnexpectedCall{};
}

FakeCluster::Answered FakeCluster::Copy(const std::string& ns, const std::string& source,
                                        const std::string& destination, const std::string& container) {
  // Splits "<pod>:<path>" at the last colon; the one path accepted has no colon itself.
  const size_t colon = source.rfind(':');
  if (colon == std::string::npos || source.substr(colon + 1) != kToolArchive) throw UnexpectedCall{};
  const std::string key = Key(ns, source.substr(0, colon), container);
  std::string archive;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = inContainer_.find(key);
    if (it == inContainer_.end()) throw Failure{1, "tar: " + kToolArchive + ": No such file or directory"};
    // Copied out so that the file is written without holding the mutex. The container keeps its
    // archive until an rm call.
    archive = it->second;
  }
  std::ofstream(destination, std::ios::binary | std::ios::trunc) << archive;
  return {0, "", ""};
}

std::vector<Argv> FakeCluster::Calls() const {
  // Returns a copy made under the lock, so the caller can walk it while other calls are still
  // being logged.
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<Argv> FakeCluster::Unexpected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unexpected_;
}

int FakeCluster::MostConcurrent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return most_;
}

std::string FakeCluster::MadeArchive(const std::string& ns, const std::string& pod, const std::string& container) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = made_.find(Key(ns, pod, container));
  return it == made_.end() ? "" : it->second;
}

bool FakeCluster::ArchiveLeftInContainer(const std::string& ns, const std::string& pod,
                                         const std::string& container) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inContainer_.count(Key(ns, pod, container)) != 0;
}

namespace {

// The description search of the session-store discovery, as its cat, grep and sed would run it.
std::string SearchDescription(const std::string& path) {
  static const std::regex prefix("[ \t]*SESSIONDB_EXTERNAL_SERVICE:[ \t]*");
  std::ifstream in(path, std::ios::binary);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // Takes the name and the blanks around it off the line: "      SESSIONDB_EXTERNAL_SERVICE:\t
    // db-1" gives "db-1". A file that can't be opened gives no lines and so an empty result.
    if (line.find("SESSIONDB_EXTERNAL_SERVICE:") != std::string::npos) out += std::regex_replace(line, prefix, "") + "\n";
  }
  return out;
}

CommandRecord CancelledRecord(const ShellLine& line, const RunOptions& options) {
  CommandRecord record;
  record.line = line.Text();
  record.task = options.task;
  record.started = Now();
  record.result = CommandResultKind::Cancelled;
  return record;
}

CommandRecord LocalRecord(const ShellLine& line, const RunOptions& options, std::string output) {
  CommandRecord record;
  record.line = line.Text();
  record.task = options.task;
  record.started = Now();
  record.result = CommandResultKind::Ok;
  record.exit_status = 0;
  record.output = std::move(output);
  return record;
}

}  // namespace

CommandRecord FakeClusterRunner::Run(const ShellLine& line, const RunOptions& options) {
  const Argv argv = line.Argv();
  if (!argv.empty() && argv[0] == client_) {
    // Like the shell runner, refused without an answer once cancelled.
    if (cancelled_) return CancelledRecord(line, options);
    // The shared pointer keeps this cluster alive until the answer is done, even if Use puts
    // another in its place meanwhile. The runner's mutex isn't held during the answer, so calls
    // can overlap.
    CommandRecord record = Cluster()->Answer(line, options);
    std::function<void(const Argv&)> answered;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied under the lock but called outside it, so the callback may itself call OnAnswered,
      // Use or Cancel without a deadlock. It runs on the calling thread before the record is
      // returned, and not for cancelled calls.
      answered = answered_;
    }
    if (answered) answered(Argv(argv.begin() + 1, argv.end()));
    return record;
  }
  // The two local helpers of the traversal are done here too, so that a large
  // tree costs no process per directory; anything else goes to the shell.
  if (argv.size() == 3 && argv[0] == "mkdir" && argv[1] == "-p" && !line.Redirect()) {
    // The error is dropped because the directory check decides: if the directory isn't there, the
    // line falls through to the shell, whose mkdir then reports the failure.
    std::error_code ignored;
    std::filesystem::create_directories(argv[2], ignored);
    if (std::filesystem::is_directory(argv[2])) return LocalRecord(line, options, "");
  }
  if (argv.size() == 2 && argv[0] == "cat" && line.Pieces().size() == 3 &&
      line.Pieces()[2].text.starts_with("| grep 'SESSIONDB_EXTERNAL_SERVICE:'")) {
    return LocalRecord(line, options, SearchDescription(argv[1]));
  }
  return shell_.Run(line, options);
}

void FakeClusterRunner::Cancel() {
  // Refuses client calls that start from now on. One already being answered, or held at a
  // rendezvous, runs to its end.
  cancelled_ = true;
  shell_.Cancel();
}

void FakeClusterRunner::OnAnswered(std::function<void(const Argv&)> answered) {
  std::lock_guard<std::mutex> lock(mutex_);
  answered_ = std::move(answered);
}

void FakeClusterRunner::Use(std::shared_ptr<FakeCluster> cluster) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Later calls go to the new cluster with its own empty log; calls in progress finish on the old
  // one and are logged there.
  cluster_ = std::move(cluster);
}

std::shared_ptr<FakeCluster> FakeClusterRunner::Cluster() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cluster_;
}

}  // namespace diagsnap::testing
