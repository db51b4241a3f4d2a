// Block cuts and windows: whatever size the text arrives in, and however long
// its lines, the output is the same as for the text in one piece. And the
// output is final: redacting it again changes nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/redact_engine.h"
#include "common/redact_file.h"
#include "tests/unit/common/redact_test_support.h"

namespace {

using namespace diagsnap::redact;
using diagsnap::redact::testing::Build;
using diagsnap::redact::testing::Default;
using diagsnap::redact::testing::Tiny;
using diagsnap::redact::testing::WithEngine;

// Every rule and layout, CRLF lines, and no final newline.
constexpr const char* kMixed =
    "start\n"
    "db=postgres://app:s3cr3t@db:5432 Authorization: Bearer abc.def-ghi\n"
    "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl key AKIAIOSFODNN7EXAMPLE\r\n"
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nQQ==\n-----END RSA PRIVATE KEY-----\n"
    "env:\n- name: DB_PASSWORD\n  value: \"s3 cr3t\"\n- name: HOST\n  value: h\n"
    "data:\n  api_token: |\n    one\n    two\n  mode: fast\n"
    "Data\n====\nssh-key:\n----\nvalue line\nnext:\n----\nplain\n\nBinaryData\n====\n"
    "{\"name\":\"API_TOKEN\",\"value\":\"t0k\"} login password=hunter2 token: abc";

TEST(RedactStream, EveryBlockCutGivesTheSameOutput) {
  const RedactedText whole = Default().Redact(kMixed);
  ASSERT_NE(whole.text.find("[REDACTED]"), std::string::npos);
  for (const ScanEngine engine : {ScanEngine::Hyperscan, ScanEngine::Re2}) {
    for (size_t readSize = 1; readSize <= 48; ++readSize) {
      const RedactedText cut = WithEngine(engine).Redact(kMixed, Tiny(readSize, 1 << 12, 1 << 10));
      ASSERT_EQ(cut.text, whole.text) << "read size " << readSize;
      ASSERT_EQ(cut.counts, whole.counts) << "read size " << readSize;
    }
  }
}

// Short secrets at every offset of lines longer than the window, read in
// blocks of several sizes: each is masked whole, whichever window it falls in.
TEST(RedactStream, LinesLongerThanTheWindowAreMaskedAcrossWindowCuts) {
  const struct {
    std::string secret;
    std::string masked;
    const char* rule;
  } secrets[] = {
      {"password=hunter2", "password=[REDACTED]", "secret_assignment"},
      {"AKIAIOSFODNN7EXAMPLE", "[REDACTED]", "cloud_access_key"},
      {"http://u:pw@h", "http://u:[REDACTED]@h", "url_credentials"},
      {"eyJhb.eyJz.sig1", "[REDACTED]", "json_web_token"},
  };
  std::string filler;
  while (filler.size() < 300) filler += "lorem ipsum ";
  for (const size_t readSize : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}}) {
    for (const auto& s : secrets) {
      for (size_t offset = 1; offset < 200; offset += 3) {
        const std::string head = filler.substr(0, offset) + " ";
        const std::string tail = " " + filler + "\n";
        const RedactedText redacted = Default().Redact("x\n" + head + s.secret + tail + "y", Tiny(readSize, 64, 24));
        ASSERT_EQ(redacted.text, "x\n" + head + s.masked + tail + "y")
            << s.secret << " at " << offset << ", read size " << readSize;
        ASSERT_EQ(redacted.counts, (RuleCounts{{s.rule, 1}})) << s.secret << " at " << offset;
      }
    }
  }
}

TEST(RedactStream, AValueThatRunsToTheLineEndIsMaskedPastTheWindow) {
  const std::string value(500, 'v');
  const RedactedText redacted = Default().Redact("a: b\n  password: " + value + "\r\nnext: line\n", Tiny(5));
  EXPECT_EQ(redacted.text, "a: b\n  password: [REDACTED]\r\nnext: line\n");
  EXPECT_EQ(redacted.counts, (RuleCounts{{"secret_assignment", 1}}));

  const RedactedText pem = Default().Redact(
      "-----BEGIN PRIVATE KEY-----\n" + std::string(300, 'Q') + "\n-----END PRIVATE KEY-----\n", Tiny(5));
  EXPECT_EQ(pem.text, "-----BEGIN PRIVATE KEY-----\n[REDACTED]\n-----END PRIVATE KEY-----\n");
}

TEST(RedactStream, LongLinesWithoutSecretsPassByteForByte) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(100 + i * 37, static_cast<char>('a' + i)) + (i % 3 ? "\n" : "\r\n");
  text += std::string(777, 'z');
  EXPECT_EQ(Default().Redact(text, Tiny(3)).text, text);
}

TEST(RedactStream, RedactingTheOutputAgainChangesNothing) {
  const RedactedText once = Default().Redact(kMixed);
  const RedactedText twice = Default().Redact(once.text);
  EXPECT_EQ(twice.text, once.text);
  EXPECT_TRUE(twice.counts.empty());
}

// The last resort for a text the rules do not settle: whatever arrives, each
// line's content becomes the mark, its line break stays, and a line that is
// the mark or empty is not counted; the result is a text no pass changes.
TEST(LineMaskSession, EveryLineBecomesTheMarkAndNothingChangesItAgain) {
  struct Sink final : OutputSink {
    std::string text;
    std::string changed;  // the bytes written as changed
    void Write(std::string_view bytes, bool isChanged) override {
      text.append(bytes);
      if (isChanged) changed.append(bytes);
    }
  };
  const struct {
    std::string in;
    std::string out;
    uint64_t masks;
  } cases[] = {
      {"", "", 0},
      {"a\nb", "[REDACTED]\n[REDACTED]", 2},
      {"x\r\n\r\n\n", "[REDACTED]\r\n\r\n\n", 1},
      {"[REDACTED]\n[REDACTED]\r\n[REDACTED]x\n[REDACTED]", "[REDACTED]\n[REDACTED]\r\n[REDACTED]\n[REDACTED]", 1},
      {"[REDACTE\n" + std::string(5000, 'v') + "\r", "[REDACTED]\n[REDACTED]\r", 2},
      {"\"open: \"{\\\"name\\\":\\\"API_KEY\\\"\n  password: x\n", "[REDACTED]\n[REDACTED]\n", 2},
  };
  for (const auto& c : cases) {
    for (const size_t block : {size_t{1}, size_t{3}, c.in.size() + 1}) {
      Sink sink;
      LineMaskSession session(Default(), sink);
      for (size_t at = 0; at < c.in.size(); at += block) session.Feed(std::string_view(c.in).substr(at, block), false);
      session.Finish();
      ASSERT_EQ(sink.text, c.out) << c.in << ", blocks of " << block;
      EXPECT_EQ(session.Counts()[kSecretAssignment], c.masks) << c.in;
      EXPECT_EQ(c.masks == 0, sink.changed.empty()) << c.in;
      const RedactedText again = Default().Redact(sink.text);
      EXPECT_EQ(again.text, sink.text) << c.in;
      EXPECT_TRUE(again.counts.empty()) << c.in;
    }
  }
}

// Inputs the fuzzer once found where a second pass still changed something:
// redacting the output again changes nothing, in memory and in a file alike.
TEST(RedactStream, FuzzRegressionsChangeNothingWhenRedactedAgain) {
  const char* source = std::getenv("DIAGSNAP_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "DIAGSNAP_SOURCE_DIR is not set";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(source) + "/fuzz/regressions/redact")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str().substr(1);  // the first byte chooses the fuzzer's sizes
    const RedactedText once = Default().Redact(text);
    EXPECT_EQ(Default().Redact(once.text).text, once.text) << entry.path();

    const std::string file = ::testing::TempDir() + "/regression.txt";
    std::ofstream(file, std::ios::binary) << text;
    const auto redacted = RedactFile(Default(), file);
    ASSERT_TRUE(redacted.has_value()) << redacted.error();
    std::ifstream written(file, std::ios::binary);
    std::stringstream content;
    content << written.rdbuf();
    EXPECT_EQ(content.str(), once.text) << entry.path();
    EXPECT_EQ(redacted->counts, once.counts) << entry.path();
    std::filesystem::remove(file);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
