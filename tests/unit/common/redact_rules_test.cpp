#include "common/redact_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using diagsnap::redact::BuiltInRules;
using diagsnap::redact::kBuiltInRuleCount;
using diagsnap::redact::LoadRedactionRules;
using diagsnap::redact::ParseRedactionRules;
using diagsnap::redact::SensitiveName;

TEST(SensitiveName, TermsInTheNameAndNearMisses) {
  const struct {
    const char* name;
    bool sensitive;
  } cases[] = {
      {"DB_PASSWORD", true},
      {"PGPASSWORD", true},
      {"db_passwd", true},
      {"MYSQL_PWD", true},
      {"client-secret", true},
      {"clientSecret", true},
      {"API_TOKEN", true},
      {"accessToken", true},
      {"AWS_ACCESS_KEY_ID", true},
      {"API_KEY", true},
      {"apiKey", true},
      {"APIKEY", true},
      {"ssh-key", true},
      {"keyfile.pem", true},
      {"GIT_CREDENTIALS", true},
      {"AUTH", true},
      {"authToken", true},
      {"HTTPAuthHeader", true},
      {"x.auth.mode", true},
      {"api_token", true},
      {"SecretKey", true},
      // near misses
      {"monkey", false},
      {"MONKEY_ISLAND", false},
      {"turkey.count", false},
      {"key", false},
      {"KEY", false},
      {"DB_PASSWORD_FILE", false},
      {"secretName", false},
      {"secretKeyRef", false},
      {"tokenExpirationSeconds", false},
      {"serviceAccountName", false},
      {"DB_HOST", false},
      {"", false},
      {"app.kubernetes.io/name", false},
      {"passwordPath", false},
      {"AUTH_URL", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SensitiveName(c.name), c.sensitive) << c.name;
}

TEST(BuiltInRules, OneNamePerRuleInTheOrderOfTheEnum) {
  const auto rules = BuiltInRules();
  ASSERT_EQ(rules.size(), kBuiltInRuleCount);
  EXPECT_EQ(rules[diagsnap::redact::kEnvValue].name, "secret_env_value");
  EXPECT_EQ(rules[diagsnap::redact::kSecretAssignment].name, "secret_assignment");
}

TEST(ParseRedactionRules, BlankLinesAndCommentsAreSkippedAndRulesAreNamedByLine) {
  const auto rules =
      ParseRedactionRules("# site rules\n\n  \ninternal-[0-9]+\r\n  # indented comment\n\\#tag=(\\w+)\n", "rules.txt");
  ASSERT_TRUE(rules.has_value()) << rules.error();
  ASSERT_EQ(rules->size(), 2U);
  EXPECT_EQ((*rules)[0].name, "custom:4");
  EXPECT_EQ((*rules)[0].pattern, "internal-[0-9]+");
  EXPECT_EQ((*rules)[1].name, "custom:6");
  EXPECT_EQ((*rules)[1].pattern, "\\#tag=(\\w+)");
}

TEST(ParseRedactionRules, AMalformedRuleNamesTheFileTheLineAndTheReason) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"ok\n(abc\n", "rules.txt:2: missing ): (abc"},
      {"a{2,1}", "rules.txt:1: invalid repetition size: {2,1}"},
      {"x\n\n(?<look>a)\n", "rules.txt:3: invalid perl operator: (?<"},
      {"a*\n", "rules.txt:1: the rule matches the empty text"},
      {"token=(\\w*)|\n", "rules.txt:1: the rule matches the empty text"},
  };
  for (const auto& c : cases) {
    const auto rules = ParseRedactionRules(c.text, "rules.txt");
    ASSERT_FALSE(rules.has_value()) << c.text;
    EXPECT_EQ(rules.error(), c.error);
  }
}

TEST(LoadRedactionRules, ReadsTheFileOrSaysWhyNot) {
  const auto dir = std::filesystem::temp_directory_path() / ("redact-rules-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "rules").string();
  std::ofstream(path) << "secret-[a-z]+\n";
  const auto rules = LoadRedactionRules(path);
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->at(0).name, "custom:1");
  const auto missing = LoadRedactionRules(path + ".missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), path + ".missing: no such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
