#include "common/redact_layouts.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "tests/unit/common/redact_test_support.h"

namespace {

using namespace diagsnap::redact;
using diagsnap::redact::testing::Default;

constexpr const char* kPodYaml = R"(apiVersion: v1
kind: Pod
metadata:
  annotations:
    kubectl.kubernetes.io/last-applied-configuration: |
      {"apiVersion":"v1","kind":"Pod","spec":{"containers":[{"env":[{"name":"DB_PASSWORD","value":"s3cr3t"},{"name":"DB_HOST","value":"db"}]}]}}
  name: web-0
  namespace: ns1
spec:
  containers:
  - env:
    - name: DB_HOST
      value: db.local
    - name: DB_PASSWORD
      value: s3cr3t
    - name: API_TOKEN
      value: "tok en"
    - name: SIGNING_KEY
      valueFrom:
        secretKeyRef:
          key: signing
          name: keys
    - name: CERT_KEY
      value: |
        line one
        line two
    - name: LONG_SECRET
      value: first part of a long value that
        goes on folded
    image: registry.local/web:1.2
    name: web
status:
  containerStatuses:
  - containerID: containerd://1f2e3d
    image: registry.local/web:1.2
    imageID: registry.local/web@sha256:00ff
    name: web
    restartCount: 3
)";

constexpr const char* kPodYamlRedacted = R"(apiVersion: v1
kind: Pod
metadata:
  annotations:
    kubectl.kubernetes.io/last-applied-configuration: |
      {"apiVersion":"v1","kind":"Pod","spec":{"containers":[{"env":[{"name":"DB_PASSWORD","value":"[REDACTED]"},{"name":"DB_HOST","value":"db"}]}]}}
  name: web-0
  namespace: ns1
spec:
  containers:
  - env:
    - name: DB_HOST
      value: db.local
    - name: DB_PASSWORD
      value: [REDACTED]
    - name: API_TOKEN
      value: "[REDACTED]"
    - name: SIGNING_KEY
      valueFrom:
        secretKeyRef:
          key: signing
          name: keys
    - name: CERT_KEY
      value: |
        [REDACTED]
        [REDACTED]
    - name: LONG_SECRET
      value: [REDACTED]
        
    image: registry.local/web:1.2
    name: web
status:
  containerStatuses:
  - containerID: containerd://1f2e3d
    image: registry.local/web:1.2
    imageID: registry.local/web@sha256:00ff
    name: web
    restartCount: 3
)";

TEST(RedactLayouts, PodYamlEnvValuesAreMaskedAndTheDocumentStillParses) {
  const RedactedText redacted = Default().Redact(kPodYaml);
  EXPECT_EQ(redacted.text, kPodYamlRedacted);
  EXPECT_EQ(redacted.counts, (RuleCounts{{"secret_env_value", 5}}));

  const YAML::Node pod = YAML::Load(redacted.text);
  const YAML::Node status = pod["status"]["containerStatuses"][0];
  EXPECT_EQ(status["containerID"].as<std::string>(), "containerd://1f2e3d");
  EXPECT_EQ(status["image"].as<std::string>(), "registry.local/web:1.2");
  EXPECT_EQ(status["restartCount"].as<int>(), 3);
  const YAML::Node env = pod["spec"]["containers"][0]["env"];
  EXPECT_EQ(env[0]["value"].as<std::string>(), "db.local");
  EXPECT_EQ(env[2]["value"].as<std::string>(), "[REDACTED]");
  EXPECT_EQ(env[4]["value"].as<std::string>(), "[REDACTED]\n[REDACTED]\n");
  EXPECT_EQ(env[3]["valueFrom"]["secretKeyRef"]["key"].as<std::string>(), "signing");
}

TEST(RedactLayouts, PrettyJsonEnvAndEscapedAnnotation) {
  const char* input = R"({
    "metadata": {
        "annotations": {
            "kubectl.kubernetes.io/last-applied-configuration": "{\"env\":[{\"name\":\"DB_PASSWORD\",\"value\":\"s3cr3t\"}]}\n"
        }
    },
    "env": [
        {
            "name": "DB_PASSWORD",
            "value": "s3cr3t"
        },
        {
            "name": "DB_HOST",
            "value": "db"
        }
    ]
}
)";
  const char* expected = R"({
    "metadata": {
        "annotations": {
            "kubectl.kubernetes.io/last-applied-configuration": "{\"env\":[{\"name\":\"DB_PASSWORD\",\"value\":\"[REDACTED]\"}]}\n"
        }
    },
    "env": [
        {
            "name": "DB_PASSWORD",
            "value": "[REDACTED]"
        },
        {
            "name": "DB_HOST",
            "value": "db"
        }
    ]
}
)";
  const RedactedText redacted = Default().Redact(input);
  EXPECT_EQ(redacted.text, expected);
  EXPECT_EQ(redacted.counts, (RuleCounts{{"secret_env_value", 2}}));
}

TEST(RedactLayouts, DescribeEnvironmentKeepsSecretReferences) {
  const char* input =
      "Containers:\n"
      "  web:\n"
      "    Environment:\n"
      "      DB_HOST:      db.local\n"
      "      DB_PASSWORD:  s3cr3t\n"
      "      API_TOKEN:    <set to the key 'token' in secret 'api'>  Optional: false\n"
      "      GIT_CREDENTIALS:  user:pw\n"
      "      BRACED_SECRET:  {s3cr3t}\n"
      "      LISTED_TOKEN:  [a, b]\n"
      "      MASTERKEY:    k3y\n"
      "    Mounts:\n"
      "      /var/run/secrets/kubernetes.io/serviceaccount from kube-api-access (ro)\n";
  const char* expected =
      "Containers:\n"
      "  web:\n"
      "    Environment:\n"
      "      DB_HOST:      db.local\n"
      "      DB_PASSWORD:  [REDACTED]\n"
      "      API_TOKEN:    <set to the key 'token' in secret 'api'>  Optional: false\n"
      "      GIT_CREDENTIALS:  [REDACTED]\n"
      "      BRACED_SECRET:  [REDACTED]\n"
      "      LISTED_TOKEN:  [REDACTED]\n"
      "      MASTERKEY:    [REDACTED]\n"
      "    Mounts:\n"
      "      /var/run/secrets/kubernetes.io/serviceaccount from kube-api-access (ro)\n";
  const RedactedText redacted = Default().Redact(input);
  EXPECT_EQ(redacted.text, expected);
  EXPECT_EQ(redacted.counts, (RuleCounts{{"secret_env_value", 5}}));
}

TEST(RedactLayouts, ConfigMapYamlDataWithBlockScalars) {
  const char* input = R"(apiVersion: v1
items:
- apiVersion: v1
  data:
    api_token: abc123
    db.password: 'it''s'
    private.key: |-
      -----BEGIN PRIVATE KEY-----
      MIIEvQ

      QQ==
    settings.conf: |
      mode=fast
      admin_password=letmein
    plain: value
  kind: ConfigMap
  metadata:
    name: app-config
kind: List
)";
  const char* expected = R"(apiVersion: v1
items:
- apiVersion: v1
  data:
    api_token: [REDACTED]
    db.password: '[REDACTED]'
    private.key: |-
      -----BEGIN PRIVATE KEY-----
      [REDACTED]

      [REDACTED]
    settings.conf: |
      mode=fast
      admin_password=[REDACTED]
    plain: value
  kind: ConfigMap
  metadata:
    name: app-config
kind: List
)";
  const RedactedText redacted = Default().Redact(input);
  EXPECT_EQ(redacted.text, expected);
  // The assignment inside a non-secret key's value counts as what it is.
  EXPECT_EQ(redacted.counts, (RuleCounts{{"secret_assignment", 1}, {"secret_configmap_value", 3}}));
  const YAML::Node list = YAML::Load(redacted.text);
  EXPECT_EQ(list["items"][0]["data"]["plain"].as<std::string>(), "value");
  EXPECT_EQ(list["items"][0]["data"]["db.password"].as<std::string>(), "[REDACTED]");
}

// A private key whose BEGIN line falls inside a secret value that goes on over
// lines: its body is masked even where the value's indentation has ended, and a
// second pass finds nothing more.
TEST(RedactLayouts, PrivateKeyBeginningInsideAValueOverLines) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"quoted value without its closing quote",
       "\"cred\": \"abc\n  x: al-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nQQ==\n-----END RSA PRIVATE KEY-----\nafter\n",
       "\"cred\": \"[REDACTED]\n  [REDACTED]-----BEGIN RSA PRIVATE KEY-----\n[REDACTED]\n[REDACTED]\n"
       "-----END RSA PRIVATE KEY-----\nafter\n"},
      {"folded plain value (its later lines emptied)",
       "password: first\n  more -----BEGIN PRIVATE KEY-----\nMIIEow\n-----END PRIVATE KEY-----\nafter\n",
       "password: [REDACTED]\n  -----BEGIN PRIVATE KEY-----\n[REDACTED]\n-----END PRIVATE KEY-----\nafter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RedactedText once = Default().Redact(c.input);
    EXPECT_EQ(once.text, c.expected);
    const RedactedText twice = Default().Redact(once.text);
    EXPECT_EQ(twice.text, once.text);
    EXPECT_TRUE(twice.counts.empty());
  }
}

TEST(RedactLayouts, ConfigMapJsonData) {
  const char* input = R"({
    "data": {
        "api_token": "abc123",
        "retries": "3",
        "session_secret": 42
    },
    "kind": "ConfigMap"
}
)";
  const char* expected = R"({
    "data": {
        "api_token": "[REDACTED]",
        "retries": "3",
        "session_secret": [REDACTED]
    },
    "kind": "ConfigMap"
}
)";
  const RedactedText redacted = Default().Redact(input);
  EXPECT_EQ(redacted.text, expected);
  EXPECT_EQ(redacted.counts, (RuleCounts{{"secret_configmap_value", 2}}));
}

TEST(RedactLayouts, DescribeConfigMapValuesUpToTheNextKey) {
  const char* input =
      "Name:         app-config\n"
      "Namespace:    ns1\n"
      "\n"
      "Data\n"
      "====\n"
      "api_token:\n"
      "----\n"
      "abc123\n"
      "\n"
      "config.yaml:\n"
      "----\n"
      "db:\n"
      "  password: pw\n"
      "\n"
      "ssh-key:\n"
      "----\n"
      "first line\n"
      "\n"
      "looks-like-a-key:\n"
      "after a blank\n"
      "\n"
      "mode:\n"
      "----\n"
      "fast\n"
      "\n"
      "BinaryData\n"
      "====\n"
      "\n"
      "Events:  <none>\n";
  const char* expected =
      "Name:         app-config\n"
      "Namespace:    ns1\n"
      "\n"
      "Data\n"
      "====\n"
      "api_token:\n"
      "----\n"
      "[REDACTED]\n"
      "\n"
      "config.yaml:\n"
      "----\n"
      "db:\n"
      "  password: [REDACTED]\n"
      "\n"
      "ssh-key:\n"
      "----\n"
      "[REDACTED]\n"
      "\n"
      "[REDACTED]\n"
      "[REDACTED]\n"
      "\n"
      "mode:\n"
      "----\n"
      "fast\n"
      "\n"
      "BinaryData\n"
      "====\n"
      "\n"
      "Events:  <none>\n";
  const RedactedText redacted = Default().Redact(input);
  EXPECT_EQ(redacted.text, expected);
  EXPECT_EQ(redacted.counts, (RuleCounts{{"secret_configmap_value", 3}}));
}

TEST(RedactLayouts, ParseKeyLineForms) {
  const struct {
    const char* line;
    bool parsed;
    const char* key;
    size_t keyColumn;
  } cases[] = {
      {"  - name: DB", true, "name", 4},
      {"    \"value\": \"x\",", true, "value", 4},
      {"key:", true, "key", 0},
      {"'a b': 1", true, "a b", 0},
      {"image: nginx:1.2", true, "image", 0},
      {"url: http://x", true, "url", 0},
      {"time 12:30:00", false, "", 0},
      {"a:b", false, "", 0},
      {"# comment: x", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseKeyLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.parsed) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->key, c.key) << c.line;
    EXPECT_EQ(parsed->keyColumn, c.keyColumn) << c.line;
  }
}

}  // namespace
