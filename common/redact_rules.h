#pragma once
// The redaction rules: the built-in set, each with a name the report counts
// under, and the extra rules a user gives in a file (--redact-rules).
//
// Extra rules file: one regular expression (RE2 syntax) per line, taken as
// written except for a trailing carriage return. A line that is empty or holds
// only blanks is skipped, and so is a line whose first non-blank character is
// '#' (write "\#" for a rule that starts with '#'). The rule on line N is named
// "custom:N". When the expression has capture groups, the first group that took
// part in a match is what gets masked; otherwise the whole match is. A rule that
// matches the empty text is refused: it would match everywhere and mask nothing.
// Matches are sought within one line at a time.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace diagsnap::redact {

// What every masked part becomes.
inline constexpr std::string_view kRedactedMark = "[REDACTED]";

// The built-in rules, in the order the report lists them. Their logic is code
// (see redact_layouts.h and redact_engine.cpp); the names are the contract.
enum BuiltInRule : unsigned {
  kEnvValue,             // values of secret-named environment variables (pod/object YAML, JSON, describe)
  kConfigMapValue,       // values of secret-named ConfigMap keys (YAML data:, JSON "data": {, describe Data)
  kUrlCredentials,       // the password of scheme://user:password@host
  kAuthorizationHeader,  // Authorization: Bearer|Basic|token <credential>, and a bare "Bearer <token>"
  kJsonWebToken,         // eyJ<header>.<payload>.<signature>
  kPemPrivateKey,        // the body of a -----BEGIN ... PRIVATE KEY----- block
  kCloudAccessKey,       // AKIA/ASIA/... access key ids, AIza API keys
  kSecretAssignment,     // password=..., token: ..., "apiKey": "..." in any other line
  kBuiltInRuleCount
};

struct RedactionRule {
  std::string name;     // "url_credentials", "custom:3"
  std::string pattern;  // RE2 syntax; empty for a built-in rule, whose logic is code
};

// The built-in rules by name, in BuiltInRule order.
std::vector<RedactionRule> BuiltInRules();

// The extra rules of a --redact-rules file. The error names the file, and for a
// rule that cannot be used its line and the reason, e.g.
//   "rules.txt:3: missing ): (abc"
//   "rules.txt:5: the rule matches the empty text"
std::expected<std::vector<RedactionRule>, std::string> LoadRedactionRules(const std::string& path);

// The same check for rules given as text (the file's content), for tests and
// callers that already hold the text. `origin` stands for the file in errors.
std::expected<std::vector<RedactionRule>, std::string> ParseRedactionRules(std::string_view text,
                                                                           std::string_view origin);

// Whether the name of an environment variable or a ConfigMap key says that its
// value is a secret: it contains (case-insensitively) "pass", "pwd", "secret",
// "token", "key", "cred" or "auth" ("DB_PASSWORD", "MASTERKEY", "BASICAUTH").
// Not sensitive, whatever it contains: names whose last word says the value
// only points at or describes the secret: name, names, ref, file, path, dir,
// url, uri, type, kind, length, size, count, seconds, ttl, expiration, expiry,
// expires, timeout, lifetime ("DB_PASSWORD_FILE", "secretName", "secretKeyRef",
// "TOKEN_TTL"). Words split at non-alphanumerics and at a
// lower-to-upper case change.
bool SensitiveName(std::string_view name);

// The same for the name of any other `key: value` line or of an assignment in
// a log line, where most names that merely contain a term hold no secret
// ("passed: 42", "author", "keyboard", "tokens: 12"): one of its words is
// pass, passwd, password, passphrase, pwd, secret, token, key, apikey, cred,
// creds, credential, credentials or auth ("db_password", "apiKey",
// "client.secret"), or ends in password, passwd, pwd, secret, token, apikey
// or a known kind of key (accesskey, secretkey, privatekey, masterkey, authkey,
// sshkey, signingkey, licensekey, encryptionkey). The bare name "key" is none
// (selectors, tolerations and key references use it), nor is a name that only
// points at the secret, as above.
bool SecretAssignmentName(std::string_view name);

}  // namespace diagsnap::redact
