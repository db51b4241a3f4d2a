// The counter lines: their text, the interval between them with a clock moved by
// hand, the last line whatever the interval says, and what a stop leaves.

#include "collector/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diagsnap {
namespace {

using namespace std::chrono_literals;

TEST(ElapsedText, WholeSecondsInHoursMinutesAndSeconds) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {0ns, "0s"},           {999ms, "0s"},          {45s, "45s"},        {59999ms, "59s"},
      {60s, "1m0s"},         {130s, "2m10s"},        {3600s, "1h0m0s"},   {3723s, "1h2m3s"},
      {100h + 1s, "100h0m1s"}, {-5s, "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ElapsedText(c.elapsed), c.text) << c.elapsed.count();
}

TEST(ProgressLine, CountsEachUnitThenTheTime) {
  EXPECT_EQ(ProgressLine({{3, 10}, {5, 20}, {1, 2}}, 130s),
            "Progress: 3/10 pods, 5/20 containers, 1/2 namespaces; 2m10s");
}

// A progress whose clock the test moves, and the lines it wrote.
struct Fixture {
  Instant now{};
  std::vector<std::string> lines;
  RunProgress progress{[this] { return now; }, [this](const std::string& line) { lines.push_back(line); }};

  void At(std::chrono::nanoseconds since) { now = Instant{} + since; }
};

TEST(RunProgress, OneLinePerIntervalAndTheHeldBackOneOnceItPasses) {
  Fixture f;
  f.progress.Known(ProgressUnit::Namespace, 1);
  f.progress.Known(ProgressUnit::Pod, 3);
  f.progress.Known(ProgressUnit::Container, 4);

  f.At(1s);
  f.progress.Done(ProgressUnit::Container);
  EXPECT_TRUE(f.lines.empty()) << "a container alone moves no line";
  f.progress.Done(ProgressUnit::Pod);
  f.At(2s);
  f.progress.Done(ProgressUnit::Container);
  f.progress.Done(ProgressUnit::Pod);
  f.At(5999ms);
  f.progress.Flush();
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Progress: 1/3 pods, 1/4 containers, 0/1 namespaces; 1s"}));

  f.At(6s);
  f.progress.Flush();
  f.At(20s);
  f.progress.Flush();  // nothing new since the last line
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Progress: 1/3 pods, 1/4 containers, 0/1 namespaces; 1s",
                                               "Progress: 2/3 pods, 2/4 containers, 0/1 namespaces; 6s"}));

  f.At(21s);
  f.progress.Done(ProgressUnit::Pod);  // the interval has long passed: at once
  EXPECT_EQ(f.lines.back(), "Progress: 3/3 pods, 2/4 containers, 0/1 namespaces; 21s");
}

TEST(RunProgress, TheLastLineComesWhateverTheIntervalAndNothingAfterIt) {
  Fixture f;
  f.progress.Known(ProgressUnit::Namespace, 1);
  f.progress.Known(ProgressUnit::Pod, 1);
  f.progress.Known(ProgressUnit::Container, 1);
  f.At(1s);
  f.progress.Done(ProgressUnit::Container);
  f.progress.Done(ProgressUnit::Pod);
  f.At(1500ms);
  f.progress.Done(ProgressUnit::Namespace);
  f.At(2s);
  f.progress.Finish();
  f.At(60s);
  f.progress.Done(ProgressUnit::Pod);
  f.progress.Flush();
  f.progress.Finish();
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Progress: 1/1 pods, 1/1 containers, 0/1 namespaces; 1s",
                                               "Progress: 1/1 pods, 1/1 containers, 1/1 namespaces; 2s"}));
}

TEST(RunProgress, AfterAStopOnlyWhatWasDoneBeforeCounts) {
  Fixture f;
  f.progress.Known(ProgressUnit::Namespace, 2);
  f.progress.Known(ProgressUnit::Pod, 2);
  f.progress.Known(ProgressUnit::Container, 2);
  f.progress.Done(ProgressUnit::Container);
  f.progress.Done(ProgressUnit::Pod);
  f.progress.Stop();
  // Cut short by the stop: these end, but were not done.
  f.progress.Done(ProgressUnit::Container);
  f.progress.Done(ProgressUnit::Pod);
  f.progress.Done(ProgressUnit::Namespace);
  f.progress.Known(ProgressUnit::Pod, 1);
  f.At(10s);
  f.progress.Finish();
  EXPECT_EQ(f.lines.back(), "Progress: 1/3 pods, 1/2 containers, 0/2 namespaces; 10s");
  EXPECT_EQ(f.progress.Elapsed(), 10s);
}

}  // namespace
}  // namespace diagsnap
