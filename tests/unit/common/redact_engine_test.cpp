#include "common/redact_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/common/redact_test_support.h"

namespace {

using namespace diagsnap::redact;
using diagsnap::redact::testing::Build;
using diagsnap::redact::testing::Default;
using diagsnap::redact::testing::WithEngine;

struct Case {
  const char* input;
  const char* output;
  RuleCounts counts;
};

void ExpectCases(const Redactor& redactor, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const RedactedText redacted = redactor.Redact(c.input);
    EXPECT_EQ(redacted.text, c.output) << "input: " << c.input;
    EXPECT_EQ(redacted.counts, c.counts) << "input: " << c.input;
  }
}

TEST(RedactRules, UrlCredentials) {
  ExpectCases(Default(), {
                             {"db=postgres://app:s3cr3t@db.local:5432/app\n",
                              "db=postgres://app:[REDACTED]@db.local:5432/app\n",
                              {{"url_credentials", 1}}},
                             {"redis://:hunter2@cache:6379 and amqp://u:p%40ss@mq/\n",
                              "redis://:[REDACTED]@cache:6379 and amqp://u:[REDACTED]@mq/\n",
                              {{"url_credentials", 2}}},
                             // a password written with a raw '@' is masked to the host
                             {"postgres://u:p@ss-w0rd@db:5432/x?to=a@b\n",
                              "postgres://u:[REDACTED]@db:5432/x?to=a@b\n",
                              {{"url_credentials", 1}}},
                             {"http://u:pw@host?mail=a@b.c\n", "http://u:[REDACTED]@host?mail=a@b.c\n",
                              {{"url_credentials", 1}}},
                             // near misses: no password, a port, an address without scheme
                             {"https://user@host/x http://host:8080/a@b git@github.com:org/repo\n",
                              "https://user@host/x http://host:8080/a@b git@github.com:org/repo\n",
                              {}},
                         });
}

TEST(RedactRules, AuthorizationHeaders) {
  ExpectCases(
      Default(),
      {
          {"Authorization: Bearer abc.def-ghi\n", "Authorization: Bearer [REDACTED]\n", {{"authorization_header", 1}}},
          {"> authorization: Basic dXNlcjpwYXNz\n",
           "> authorization: Basic [REDACTED]\n",
           {{"authorization_header", 1}}},
          {R"({"headers":{"Authorization":"token ghp_abcdef123"}})"
           "\n",
           R"({"headers":{"Authorization":"token [REDACTED]"}})"
           "\n",
           {{"authorization_header", 1}}},
          {"curl -H 'X: y' --oauth2-bearer x; sent Bearer 0123456789abcdef\n",
           "curl -H 'X: y' --oauth2-bearer x; sent Bearer [REDACTED]\n",
           {{"authorization_header", 1}}},
          // near misses: the word alone, a short word after it
          {"the bearer of bad news; Authorization failed\n", "the bearer of bad news; Authorization failed\n", {}},
      });
}

TEST(RedactRules, JsonWebTokens) {
  ExpectCases(Default(),
              {
                  {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end\n",
                   "jwt [REDACTED] end\n",
                   {{"json_web_token", 1}}},
                  // Where two rules mask the same text, the more specific one counts it.
                  {"?id_token=eyJhbGci.eyJzdWIi.sig_-x&x=1\n", "?id_token=[REDACTED]&x=1\n", {{"json_web_token", 1}}},
                  // near misses: two parts, no eyJ, eyJ inside a word
                  {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0 abc.def.ghi xeyJab.cd.ef\n",
                   "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0 abc.def.ghi xeyJab.cd.ef\n",
                   {}},
              });
}

TEST(RedactRules, PemPrivateKeys) {
  ExpectCases(
      Default(),
      {
          {"key follows\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n  abc+/=\n-----END RSA PRIVATE "
           "KEY-----\nafter\n",
           "key follows\n-----BEGIN RSA PRIVATE KEY-----\n[REDACTED]\n  [REDACTED]\n-----END RSA PRIVATE "
           "KEY-----\nafter\n",
           {{"pem_private_key", 1}}},
          {R"({"server.pem":"-----BEGIN PRIVATE KEY-----\nMIIEv\nQ==\n-----END PRIVATE KEY-----\n"})"
           "\n",
           R"({"server.pem":"-----BEGIN PRIVATE KEY-----[REDACTED]-----END PRIVATE KEY-----\n"})"
           "\n",
           {{"pem_private_key", 1}}},
          {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nMIIB\n-----END ENCRYPTED PRIVATE "
           "KEY-----\n",
           "-----BEGIN ENCRYPTED PRIVATE KEY-----\n[REDACTED]\n\n[REDACTED]\n-----END ENCRYPTED PRIVATE KEY-----\n",
           {{"pem_private_key", 1}}},
          // A line of another kind ends a block whose END never came.
          {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n2024-01-01 INFO next line\n",
           "-----BEGIN EC PRIVATE KEY-----\n[REDACTED]\n2024-01-01 INFO next line\n",
           {{"pem_private_key", 1}}},
          // near misses: certificates and public keys stay
          {"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n-----BEGIN PUBLIC KEY-----\nMIIB\n",
           "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n-----BEGIN PUBLIC KEY-----\nMIIB\n",
           {}},
      });
}

TEST(RedactRules, CloudAccessKeys) {
  ExpectCases(Default(), {
                             {"id AKIAIOSFODNN7EXAMPLE used\n", "id [REDACTED] used\n", {{"cloud_access_key", 1}}},
                             {"ASIAY34FZKBOKMUTVV7A,AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe\n",
                              "[REDACTED],[REDACTED]\n",
                              {{"cloud_access_key", 2}}},
                             // near misses: too short, inside a word, lower case
                             {"AKIA1234 XAKIAIOSFODNN7EXAMPLE akiaiosfodnn7example\n",
                              "AKIA1234 XAKIAIOSFODNN7EXAMPLE akiaiosfodnn7example\n",
                              {}},
                         });
}

TEST(RedactRules, AssignmentsInLogLines) {
  ExpectCases(
      Default(),
      {
          {"2024-05-01 login user=bob password=hunter2 ok\n",
           "2024-05-01 login user=bob password=[REDACTED] ok\n",
           {{"secret_assignment", 1}}},
          {"level=info token: abc123, next\n", "level=info token: [REDACTED], next\n", {{"secret_assignment", 1}}},
          {R"({"level":"info","apiKey":"k-123","db_pass": "two words"})"
           "\n",
           R"({"level":"info","apiKey":"[REDACTED]","db_pass": "[REDACTED]"})"
           "\n",
           {{"secret_assignment", 2}}},
          {"spring.datasource.password=pass with spaces\n",
           "spring.datasource.password=[REDACTED]\n",
           {{"secret_assignment", 1}}},
          {"login pwd=[abc] {\"auth\": {\"user\": \"u\"}}\n", "login pwd=[REDACTED] {\"auth\": {\"user\": \"u\"}}\n",
       {{"secret_assignment", 1}}},
      {"client_secret='x y' SECRET_KEY = abc\n",
           "client_secret='[REDACTED]' SECRET_KEY = [REDACTED]\n",
           {{"secret_assignment", 2}}},
          // near misses
          {"monkey=banana key=value auth=true token == null password:\n",
           "monkey=banana key=value auth=true token == null password:\n",
           {}},
          {"see https://auth.example.com:443/x and redis key session:token:42\n",
           "see https://auth.example.com:443/x and redis key session:token:42\n",
           {}},
          {"DB_PASSWORD_FILE=/run/secrets/db secretName: db-creds\n",
           "DB_PASSWORD_FILE=/run/secrets/db secretName: db-creds\n",
           {}},
          // a term inside another word of a log line
          {"tests passed: 42 compass: north author: bob keyboard: us tokens: 12 tokenExpiration: 3600\n",
           "tests passed: 42 compass: north author: bob keyboard: us tokens: 12 tokenExpiration: 3600\n",
           {}},
          {"authority: api.example.com\n", "authority: api.example.com\n", {}},
          {"loaded MASTERKEY=abc123 and dbPwd=x\n", "loaded MASTERKEY=[REDACTED] and dbPwd=[REDACTED]\n",
           {{"secret_assignment", 2}}},
      });
}

TEST(RedactRules, TextWithoutSecretsPassesByteForByte) {
  const std::string text = "plain line\r\n\ttabbed\n\n   \n{\"a\": 1}\nno final newline \xff\xfe\x00 binary";
  EXPECT_EQ(Default().Redact(text).text, text);
  EXPECT_EQ(Default().Redact("").text, "");
}

TEST(RedactRules, ExtraRulesMaskTheirFirstGroupOrTheWholeMatch) {
  const auto redactor = Build({}, {{"custom:1", "internal-[0-9]+"}, {"custom:2", "ticket=(\\w+)|ref=(\\w+)"}});
  ExpectCases(*redactor, {
                             {"host internal-42 ticket=T1 ref=R2\n",
                              "host [REDACTED] ticket=[REDACTED] ref=[REDACTED]\n",
                              {{"custom:1", 1}, {"custom:2", 2}}},
                             // A rule that matches the mark itself makes no change and no count.
                             {"value [REDACTED] stays\n", "value [REDACTED] stays\n", {}},
                         });
  const auto markEater = Build({}, {{"custom:1", "\\[?RED\\w*\\]?"}, {"custom:2", "\\b"}});
  ExpectCases(*markEater, {
                              {"x [REDACTED] REDUCE\n", "x [REDACTED] [REDACTED]\n", {{"custom:1", 1}}},
                          });
}

TEST(RedactRules, BothPrefilterEnginesAgree) {
  const Redactor& hyperscan = WithEngine(ScanEngine::Hyperscan);
  const Redactor& re2 = WithEngine(ScanEngine::Re2);
  EXPECT_EQ(hyperscan.EngineName(), "hyperscan");
  EXPECT_EQ(re2.EngineName(), "re2");
  const std::string text =
      "a password=x\nb http://u:p@h\nc AKIAIOSFODNN7EXAMPLE\nd\nenv:\n- name: API_TOKEN\n  value: t\ndata:\n  k: v\n";
  EXPECT_EQ(hyperscan.Redact(text).text, re2.Redact(text).text);
  EXPECT_EQ(hyperscan.Redact(text).counts, re2.Redact(text).counts);
}

}  // namespace
