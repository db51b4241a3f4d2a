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
using diagsnap::redact::SecretAssignmentName;
using diagsnap::redact::SensitiveName;

// A name as an environment variable's or ConfigMap key's (it contains a term)
// and as any other line's key or a log line's assignment (one of its words is
// a secret's word), with the near misses of each.
TEST(SensitiveName, TermsInTheNameAndNearMisses) {
  const struct {
    const char* name;
    bool asVariable;
    bool asAssignment;
  } cases[] = {
      {"DB_PASSWORD", true, true},
      {"PGPASSWORD", true, true},
      {"db_passwd", true, true},
      {"MYSQL_PWD", true, true},
      {"client-secret", true, true},
      {"clientSecret", true, true},
      {"API_TOKEN", true, true},
      {"accessToken", true, true},
      {"refreshtoken", true, true},
      {"AWS_ACCESS_KEY_ID", true, true},
      {"API_KEY", true, true},
      {"apiKey", true, true},
      {"APIKEY", true, true},
      {"ssh-key", true, true},
      {"GIT_CREDENTIALS", true, true},
      {"AUTH", true, true},
      {"authToken", true, true},
      {"HTTPAuthHeader", true, true},
      {"x.auth.mode", true, true},
      {"api_token", true, true},
      {"SecretKey", true, true},
      {"MASTERKEY", true, true},
      {"PRIVATEKEY", true, true},
      {"SSHKEY", true, true},
      {"secret_id", true, true},
      // a term inside another word: a variable's value is masked, a log line's is not
      {"BASICAUTH", true, false},
      {"keyfile.pem", true, false},
      {"monkey", true, false},
      {"MONKEY_ISLAND", true, false},
      {"passed", true, false},
      {"compass", true, false},
      {"author", true, false},
      {"authority", true, false},
      {"keyboard", true, false},
      {"keyspace", true, false},
      {"tokens", true, false},
      // the bare name: a selector's or a reference's in any other line
      {"key", true, false},
      {"KEY", true, false},
      // names that point at or describe a secret, and names without a term
      {"turkey.count", false, false},
      {"DB_PASSWORD_FILE", false, false},
      {"secretName", false, false},
      {"secretKeyRef", false, false},
      {"tokenExpirationSeconds", false, false},
      {"tokenExpiration", false, false},
      {"TOKEN_TTL", false, false},
      {"passwordPath", false, false},
      {"AUTH_URL", false, false},
      {"TOKEN_TYPE", false, false},
      {"serviceAccountName", false, false},
      {"DB_HOST", false, false},
      {"app.kubernetes.io/name", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SensitiveName(c.name), c.asVariable) << c.name;
    EXPECT_EQ(SecretAssignmentName(c.name), c.asAssignment) << c.name;
  }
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
