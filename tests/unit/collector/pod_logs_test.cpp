// What the collector reads back from a pod's YAML dump: init containers and restarts.

#include "collector/pod_logs.h"

#include <gtest/gtest.h>

namespace diagsnap {
namespace {

using Names = std::vector<std::string>;

// Feeds small YAML texts to ReadPodLogSources and compares the two lists it returns, init
// containers and restarted containers, with the names in order. Text that parses but has sections
// or entries of the wrong shape must still give a result, with those parts passed over. Text that
// breaks off in the middle must give an error with a message instead.
struct Case {
  const char* name;
  std::string yaml;
  Names init;
  // A name belongs here when its restartCount reads as a number above zero: 3 and the quoted '4'
  // count, while a missing value, 0, -1, many and 2x do not.
  Names restarted;
};

TEST(PodLogSources, ReadsInitContainersAndRestarts) {
  const std::vector<Case> cases = {
      {"empty text: the dump failed", "", {}, {}},
      {"no initContainers key, restartCount 0",
       "spec:\n  containers:\n  - name: app\nstatus:\n  containerStatuses:\n  - name: app\n    restartCount: 0\n",
       {},
       {}},
      {"no status", "spec:\n  initContainers:\n  - name: setup\n  - name: migrate\n", {"setup", "migrate"}, {}},
      {"restartCount missing, 0 and 3",
       "status:\n  containerStatuses:\n  - name: quiet\n  - name: steady\n    restartCount: 0\n"
       "  - name: crashing\n    restartCount: 3\n",
       {},
       {"crashing"}},
      {"containers before init containers, each once",
       "spec:\n  initContainers:\n  - name: setup\nstatus:\n"
       "  initContainerStatuses:\n  - {name: setup, restartCount: 2}\n"
       "  containerStatuses:\n  - {name: app, restartCount: 1}\n  - {name: app, restartCount: 5}\n",
       {"setup"},
       {"app", "setup"}},
      {"entries of the wrong shape are passed over",
       "spec:\n  initContainers: [plain, {image: x}, {name: [a]}, {name: ok}]\n"
       "status:\n  containerStatuses: [7, {name: a, restartCount: many}, {name: b, restartCount: -1},"
       " {name: c, restartCount: '4'}, {name: d, restartCount: 2x}]\n",
       {"ok"},
       {"c"}},
      {"names that are not one path element",
       "spec:\n  initContainers: [{name: ''}, {name: ..}, {name: a/b}, {name: .}, {name: .x}]\n"
       "status:\n  containerStatuses: [{name: ../up, restartCount: 1}]\n",
       {".x"},
       {}},
      {"sections of the wrong shape", "spec: [1]\nstatus: text\n", {}, {}},
      {"not a mapping at all", "- a\n- b\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sources = ReadPodLogSources(c.yaml);
    // A failure here ends the whole test, so later rows do not run. The error text is read only on
    // failure, when there is one.
    ASSERT_TRUE(sources.has_value()) << sources.error();
    EXPECT_EQ(sources->InitContainers, c.init);
    // Order counts: with setup restarted twice and app listed with 1 and 5, the list is app once,
    // then setup.
    EXPECT_EQ(sources->Restarted, c.restarted);
  }
}

TEST(PodLogSources, TextThatIsNoYamlIsAnError) {
  // The mapping and the sequence are left open, so the text ends inside them. Unlike the empty
  // text in the table, this must not pass for a dump without names.
  const auto sources = ReadPodLogSources("spec: {initContainers: [\n");
  ASSERT_FALSE(sources.has_value());
  EXPECT_FALSE(sources.error().empty());
}

}  // namespace
}  // namespace diagsnap
