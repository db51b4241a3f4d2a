// The manifest writer: for any field values the JSON text parses, keeps the
// shape the analysis service reads, and gives back every string that was valid
// UTF-8 exactly; times read as RFC 3339. The parser is an independent one, so a
// writer fault cannot hide behind a matching reader fault.

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace {

using namespace diagsnap::fuzz;
using diagsnap::TimePoint;
using diagsnap::wrapper::Command;
using diagsnap::wrapper::Manifest;
using diagsnap::wrapper::Subpackage;
using diagsnap::wrapper::Timestamp;
using diagsnap::wrapper::ZonedTime;
using nlohmann::json;

bool ValidUtf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// Clock readings: from 1970 to the 2090s, in a zone at most a day off UTC.
ZonedTime MakeTime(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return {};
  const auto nanoseconds = in.ConsumeIntegralInRange<int64_t>(0, 4'000'000'000'000'000'000);
  const int offset = in.ConsumeIntegralInRange<int>(-86400, 86400);
  return diagsnap::wrapper::zonedAt(TimePoint(std::chrono::nanoseconds(nanoseconds)), offset);
}

Timestamp MakeTimestamp(FuzzedDataProvider& in) { return {MakeTime(in), MakeTime(in)}; }

std::string MakeText(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(64); }

// "YYYY-MM-DDTHH:MM:SS[.fraction]" then "Z" or "+hh:mm" / "-hh:mm".
bool IsRfc3339(const std::string& t) {
  if (t.size() < 20) return false;
  const auto digits = [&](size_t from, size_t count) {
    if (from + count > t.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  if (!(digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' && digits(8, 2) && t[10] == 'T' &&
        digits(11, 2) && t[13] == ':' && digits(14, 2) && t[16] == ':' && digits(17, 2))) {
    return false;
  }
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    size_t n = 0;
    while (i + 1 + n < t.size() && t[i + 1 + n] >= '0' && t[i + 1 + n] <= '9') ++n;
    if (n == 0 || n > 9 || t[i + n] == '0') return false;  // trailing zeros are dropped
    i += 1 + n;
  }
  if (i + 1 == t.size() && t[i] == 'Z') return true;
  return i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && digits(i + 1, 2) && t[i + 3] == ':' &&
         digits(i + 4, 2);
}

const json& Member(const json& object, const char* key) {
  Check(object.is_object() && object.contains(key), "a member is present", key);
  return object[key];
}

void CheckString(const json& value, const std::string& written, const char* what) {
  Check(value.is_string(), "a text field is a JSON string", what);
  if (ValidUtf8(written)) Check(value.get<std::string>() == written, "valid UTF-8 reads back unchanged", what);
}

void CheckTimestamp(const json& ts) {
  Check(ts.is_object() && ts.size() == 2, "a timestamp has start and stop", ts.dump());
  for (const char* key : {"start", "stop"}) {
    Check(Member(ts, key).is_string() && IsRfc3339(ts[key].get<std::string>()),
          "a time reads as RFC 3339", ts.dump());
  }
}

// Optional texts are left out when empty and present otherwise.
void CheckOptional(const json& object, const char* key, const std::string& written) {
  Check(object.contains(key) == !written.empty(), "an optional text is present exactly when set", key);
  if (!written.empty()) CheckString(Member(object, key), written, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Manifest m;
  m.Version = MakeText(in);
  m.PkgType = MakeText(in);
  m.TS = MakeTimestamp(in);
  m.Logfile = MakeText(in);
  m.RootDir = MakeText(in);
  m.FileSystemDir = MakeText(in);
  m.ProductInfo = {MakeText(in), MakeText(in), MakeText(in)};
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    m.Commands.push_back(Command{MakeText(in), MakeText(in), MakeTimestamp(in), MakeText(in),
                                 in.ConsumeIntegral<int64_t>()});
  }
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    m.Packages.push_back(Subpackage{MakeText(in), MakeText(in), MakeTimestamp(in), MakeText(in), MakeText(in),
                                    MakeText(in), MakeText(in)});
  }

  const std::string text = ManifestJsonText(m);
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  Check(!doc.is_discarded(), "the manifest parses as JSON", text);
  Check(doc.is_object(), "the manifest is an object", text);
  CheckString(Member(doc, "version"), m.Version, "version");
  CheckString(Member(doc, "package_type"), m.PkgType, "package_type");
  CheckTimestamp(Member(doc, "ts"));
  CheckOptional(doc, "log", m.Logfile);
  CheckOptional(doc, "root_dir", m.RootDir);
  CheckOptional(doc, "filesystem_dir", m.FileSystemDir);
  const json& product = Member(doc, "product_info");
  Check(product.is_object(), "product_info is always an object", text);
  CheckOptional(product, "product", m.ProductInfo.Product);
  CheckOptional(product, "version", m.ProductInfo.Version);
  CheckOptional(product, "build", m.ProductInfo.Build);

  Check(doc.contains("commands") == !m.Commands.empty(), "commands are present exactly when there are some", text);
  for (size_t i = 0; i < m.Commands.size(); ++i) {
    const json& c = Member(doc, "commands").at(i);
    CheckString(Member(c, "name"), m.Commands[i].Name, "command name");
    CheckString(Member(c, "cwd"), m.Commands[i].CWD, "command cwd");
    CheckString(Member(c, "output"), m.Commands[i].Output, "command output");
    CheckTimestamp(Member(c, "ts"));
    Check(Member(c, "retcode").is_number_integer() && Member(c, "retcode").get<int64_t>() == m.Commands[i].Retcode,
          "the return code reads back", text);
  }
  Check(doc.contains("packages") == !m.Packages.empty(), "packages are present exactly when there are some", text);
  for (size_t i = 0; i < m.Packages.size(); ++i) {
    const json& p = Member(doc, "packages").at(i);
    CheckString(Member(p, "path"), m.Packages[i].Path, "package path");
    CheckString(Member(p, "sub_package_type"), m.Packages[i].SubpkgType, "package type");
    CheckTimestamp(Member(p, "ts"));
    CheckOptional(p, "name", m.Packages[i].Name);
    CheckOptional(p, "id", m.Packages[i].ID);
    CheckOptional(p, "image", m.Packages[i].Image);
    CheckOptional(p, "package_log", m.Packages[i].PackageLog);
  }
  return 0;
}
