// How running commands are named: every kind of client command of a whole
// traversal, seen in the running list while it runs, and the names taken from a
// line's verb when its call says nothing.

#include "collector/activity.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

// Answers from the fake cluster, and notes for each client line the name the
// running list gives it while it runs (the traversal runs one command at a time).
class LabelNotingRunner : public CommandRunner {
 public:
  explicit LabelNotingRunner(std::shared_ptr<FakeClusterRunner> inner) : inner_(std::move(inner)) {}
  // The operator takes the runner when it is built, and the running list belongs to the operator's
  // client, so the list can only be handed over afterwards. Until then running_ is null and no
  // name is noted.
  void Watch(const RunningCommands* running) { running_ = running; }
  CommandRecord Run(const ShellLine& line, const RunOptions& options) override {
    // Called before the list is read, so that anything the callback changes there shows in the
    // names taken below.
    if (options.on_started) options.on_started(0);
    // Two entries are enough to tell a single running command from several.
    const std::vector<RunningCommand> now = running_ ? running_->Longest(2) : std::vector<RunningCommand>{};
    {
      // The lock covers just the map and is released before the inner runner is called, so a slow
      // command does not hold up LabelOf or another Run.
      std::lock_guard<std::mutex> lock(mutex_);
      // With several commands running it is unclear which entry belongs to this line, so a text
      // that matches no expected label is stored instead. A line that runs twice keeps its latest
      // name.
      if (!now.empty()) labels_[line.Text()] = now.size() == 1 ? now.front().label : "(more than one)";
    }
    return inner_->Run(line, options);
  }
  void Cancel() override { inner_->Cancel(); }
  // The name of the line that holds every word, or "(none)".
  std::string LabelOf(const std::vector<std::string>& words) {
    // Lines are tried in the order of their text, not the order they ran, and the first match
    // wins. The words must therefore be specific enough to fit one kind of line.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [line, label] : labels_) {
      if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return line.find(w) != line.npos; }))
        return label;
    }
    return "(none)";
  }

 private:
  std::shared_ptr<FakeClusterRunner> inner_;
  // Not owned: it points into the operator's client, so no command may run through this runner
  // once that operator is gone.
  const RunningCommands* running_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::string> labels_;
};

class ActivityTest : public FakeClientTest {};

TEST_F(ActivityTest, EveryKindOfClientCommandIsNamedForWhatItDoesAndForWhom) {
  // The pod, container, kind and namespace names here reappear in the table of expected labels, so
  // a change to one needs the same change in the other.
  const std::string fixture = R"json({
    "namespaces": {"ns1": {
      "pods": {"pod-a": {"containers": {"app": {"cores": ["core.1"], "tool": "ok", "restarts": 1},
                                        "debug": {"binq": true}},
                         "init_containers": {"init": {}},
                         "sesq": "svc"}},
      "objects": {"configmaps": ["cm-1"]}}},
    "namespaced_kinds": ["configmaps"],
    "cluster_objects": {"nodes": ["node-1"]}
  })json";
  Settings settings;
  settings.ClientOption = "kubectl";
  settings.DstDir = (root_ / "out").string();
  settings.Namespaces = "ns1";
  settings.Parallel = 1;  // one worker: one command at a time
  auto runner =
      std::make_shared<LabelNotingRunner>(std::make_shared<FakeClusterRunner>(std::make_shared<FakeCluster>(fixture)));
  ContainerMonitorOperator op(settings, Runners{runner, nullptr}, console_);
  // Must come before the traversal; otherwise no line is noted and each lookup gives "(none)".
  runner->Watch(&op.Client.Running());
  fs::create_directories(op.Tree.Root());
  op.HandleCluster();

  // The words are matched as plain substrings, so their spacing and endings matter. "-c app --
  // /usr/bin/diagsnap-collect" does not match the tool check, where "ls -l" stands after the
  // dashes, and the ">" right after "-c app" passes over a log line that has an option in between.
  const struct {
    std::vector<std::string> words;
    std::string label;
  } cases[] = {
      {{"get pods --template"}, "listing pods of ns1"},
      {{"get pod pod-a -o jsonpath"}, "listing containers of ns1/pod-a"},
      {{"-c app -- ls -1 /shared/core"}, "core files of ns1/pod-a/app"},
      {{"-c app -- ls -l /usr/bin/diagsnap-collect"}, "snapshot tool check of ns1/pod-a/app"},
      {{"-c app -- /usr/bin/diagsnap-collect"}, "snapshot of ns1/pod-a/app"},
      {{"cp -n ns1"}, "copy of ns1/pod-a/app"},
      {{"-c app -- rm -f"}, "clean-up of ns1/pod-a/app"},
      {{"logs -n ns1 pod-a -c app >"}, "logs of ns1/pod-a/app"},
      {{"-c app --previous"}, "previous logs of ns1/pod-a/app"},
      {{"logs -n ns1 pod-a -c init >"}, "logs of ns1/pod-a/init"},
      {{"get pod -n ns1 pod-a -o yaml"}, "pod YAML of ns1/pod-a"},
      {{"describe pod -n ns1 pod-a"}, "pod description of ns1/pod-a"},
      {{"--namespaced=true"}, "kind listing of ns1"},
      {{"--namespaced=false"}, "cluster kind listing"},
      {{"get configmaps --template"}, "kind configmaps of ns1"},
      {{"get configmaps -n ns1 -o yaml"}, "configmaps YAML of ns1"},
      {{"describe configmaps -n ns1"}, "configmaps description of ns1"},
      {{"get nodes --template"}, "cluster kind nodes"},
      {{"get nodes -o yaml"}, "cluster nodes YAML"},
      {{"describe nodes"}, "cluster nodes description"},
      {{"cluster-info dump"}, "cluster dump"},
      {{"-c debug -- binq"}, "session store dump of ns1/pod-a/debug"},
  };
  for (const auto& c : cases) EXPECT_EQ(runner->LabelOf(c.words), c.label) << c.words.front();
}

TEST(VerbActivity, NamesACommandAfterItsVerbWhenItsCallSaysNothing) {
  const auto line = [](std::initializer_list<std::string_view> words) {
    ShellLine l;
    for (std::string_view w : words) l.Value(w);
    return l;
  };
  // The verb gives the first part of the label and the task the rest. In "kubectl -n ns1 get pods"
  // the option and its value are passed over, so "get" gives "listing of ns1". An unknown verb is
  // used as it stands, a line without one becomes "command", and an empty task is named as the
  // cluster. The cp row shows that the target comes from the task: the line names no container,
  // yet the label ends in "ns1/p/c".
  const struct {
    ShellLine line;
    std::string task;
    std::string label;
  } cases[] = {
      {line({"kubectl", "version"}), "cluster", "cluster client check"},
      {line({"kubectl", "get", "namespace", "ns1"}), "ns1", "listing of ns1"},
      {line({"kubectl", "-n", "ns1", "get", "pods"}), "ns1", "listing of ns1"},
      {line({"kubectl", "describe", "pod", "-n", "ns1", "p"}), "ns1/p", "description of ns1/p"},
      {line({"oc", "exec", "-i", "-n", "ns1", "p", "-c", "c", "--", "top"}), "ns1/p/c", "command of ns1/p/c"},
      {line({"kubectl", "logs", "-n", "ns1", "p"}), "ns1/p", "logs of ns1/p"},
      {line({"kubectl", "cp", "-n", "ns1", "p:/x", "/y"}), "ns1/p/c", "copy of ns1/p/c"},
      {line({"kubectl", "cluster-info", "dump"}), "cluster", "cluster dump"},
      {line({"kubectl", "config", "view"}), "", "cluster kubeconfig snapshot"},
      {line({"kubectl", "-n", "ns1", "frobnicate"}), "ns1", "frobnicate of ns1"},
      {line({"kubectl", "--all"}), "ns1", "command of ns1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLabel(c.line, "", c.task), c.label) << c.line.Text();
  // A name given by the call wins over the verb: "exec" alone would have made this "command of
  // ns1/p/c".
  EXPECT_EQ(CommandLabel(line({"kubectl", "exec"}), "snapshot", "ns1/p/c"), "snapshot of ns1/p/c");
}

}  // namespace
}  // namespace diagsnap::testing
