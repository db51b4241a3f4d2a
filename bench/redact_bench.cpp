// The redaction engine's benchmark driver (bench/redact_speed.py runs it).
//
//   redact_bench generate FILE BYTES [SEED]   a realistic log with secrets sprinkled in
//   redact_bench run IN OUT [hyperscan|re2]   IN copied to OUT (not timed), then OUT redacted
//                                              in place as the programs redact a file (every
//                                              pass it takes), on one thread; prints one JSON
//                                              line of figures
//
// Not installed.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/io.h"
#include "common/redact_file.h"

namespace {

using namespace diagsnap::redact;

// A small fast generator, so that the same seed gives the same file.
struct Random {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Below(N)];
  }
};

constexpr const char* kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
constexpr const char* kLoggers[] = {"c.e.orders.OrderService", "c.e.http.RequestLog", "c.e.cache.KeyCache",
                                    "o.a.kafka.clients.NetworkClient", "c.e.auth.SessionFilter"};
constexpr const char* kMessages[] = {
    "processed order in time budget", "cache miss for key user:profile",       "connection to node established",
    "retrying request after backoff", "session validated for tenant",          "scheduled job finished without errors",
    "GET /api/v1/items returned 200", "password policy check passed for user", "token bucket refilled",
};
constexpr const char* kPaths[] = {"/api/v1/items", "/api/v1/orders/42", "/healthz", "/metrics", "/login"};

std::string Stamp(Random& random) {
  return fmt::format("2024-05-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + random.Below(28), random.Below(24), random.Below(60),
                     random.Below(60), random.Below(1000));
}

std::string Word(Random& random, size_t length, std::string_view alphabet) {
  std::string word(length, ' ');
  for (char& c : word) c = alphabet[random.Below(alphabet.size())];
  return word;
}

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string Secret(Random& random) {
  switch (random.Below(8)) {
    case 0:
      return fmt::format("{} INFO connecting to postgres://app:{}@db.internal:5432/orders\n", Stamp(random),
                         Word(random, 16, kBase64Url));
    case 1:
      return fmt::format("{} DEBUG outgoing request headers: Authorization: Bearer {}\n", Stamp(random),
                         Word(random, 40, kBase64Url));
    case 2:
      return fmt::format(R"({{"ts":"{}","level":"debug","msg":"token issued","id_token":"eyJ{}.eyJ{}.{}"}})"
                         "\n",
                         Stamp(random), Word(random, 30, kBase64Url), Word(random, 60, kBase64Url),
                         Word(random, 43, kBase64Url));
    case 3: {
      std::string pem = fmt::format("{} WARN loaded key material:\n-----BEGIN RSA PRIVATE KEY-----\n", Stamp(random));
      for (int i = 0; i < 25; ++i) pem += Word(random, 64, kBase64) + "\n";
      return pem + "-----END RSA PRIVATE KEY-----\n";
    }
    case 4:
      return fmt::format("{} INFO s3 client configured with access key AKIA{}\n", Stamp(random),
                         Word(random, 16, kUpper));
    case 5:
      return fmt::format("{} ERROR login failed user=bob password={} from 10.0.0.7\n", Stamp(random),
                         Word(random, 12, kBase64Url));
    case 6:
      return fmt::format("{} INFO refreshed credentials token: {} expires in 3600s\n", Stamp(random),
                         Word(random, 32, kBase64Url));
    default:
      return fmt::format(R"({{"ts":"{}","level":"info","msg":"config","db_password":"{}","pool":8}})"
                         "\n",
                         Stamp(random), Word(random, 14, kBase64Url));
  }
}

std::string Line(Random& random) {
  const size_t kind = random.Below(1000);
  if (kind < 5) return Secret(random);
  if (kind < 520) {
    return fmt::format("{} {:5} [worker-{}] {} - {} id={} duration={}ms\n", Stamp(random), random.Pick(kLevels),
                       random.Below(16), random.Pick(kLoggers), random.Pick(kMessages), random.Next() % 1000000,
                       random.Below(900));
  }
  if (kind < 900) {
    return fmt::format(
        R"({{"ts":"{}","level":"{}","logger":"{}","msg":"{}","method":"GET","path":"{}","status":{},"duration_ms":{},"trace_id":"{}"}})"
        "\n",
        Stamp(random), random.Pick(kLevels), random.Pick(kLoggers), random.Pick(kMessages), random.Pick(kPaths),
        200 + random.Below(4) * 100, random.Below(500), Word(random, 32, "0123456789abcdef"));
  }
  if (kind < 980) {
    return fmt::format("\tat com.example.{}.{}({}.java:{})\n", Word(random, 6, "abcdefghij"),
                       Word(random, 8, "abcdefghijklmnop"), Word(random, 7, "ABCDEFGHabcdefgh"), random.Below(900));
  }
  // A long line: a payload dump of a few kilobytes.
  return fmt::format("{} DEBUG payload body={}\n", Stamp(random), Word(random, 2000 + random.Below(6000), kBase64));
}

int Generate(const std::string& path, uint64_t bytes, uint64_t seed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    return 1;
  }
  Random random{seed | 1};
  std::string block;
  uint64_t written = 0;
  while (written < bytes) {
    block.clear();
    while (block.size() < (size_t{4} << 20)) block += Line(random);
    if (written + block.size() > bytes) {
      const size_t keep = block.rfind('\n', bytes - written);
      block.resize(keep == std::string::npos ? bytes - written : keep + 1);
      if (block.empty()) break;
    }
    if (!diagsnap::WriteAll(fd, block)) {
      std::perror("write");
      return 1;
    }
    written += block.size();
  }
  ::close(fd);
  return 0;
}

// The peak resident set of this program since it started (VmHWM). Not
// getrusage's ru_maxrss: that keeps the peak of the process it was forked from.
long PeakRssKib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Run(const std::string& inPath, const std::string& outPath, std::string_view engineName) {
  RedactorOptions options;
  options.engine = engineName == "re2" ? ScanEngine::Re2 : ScanEngine::Hyperscan;
  auto redactor = Redactor::Create({}, options);
  if (!redactor) {
    fmt::print(stderr, "{}\n", redactor.error());
    return 1;
  }
  std::error_code copyError;
  std::filesystem::copy_file(inPath, outPath, std::filesystem::copy_options::overwrite_existing, copyError);
  if (copyError) {
    fmt::print(stderr, "copying {}: {}\n", inPath, copyError.message());
    return 1;
  }
  const auto size = std::filesystem::file_size(outPath);
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  auto redacted = RedactFile(**redactor, outPath);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuBefore;
  if (!redacted) {
    fmt::print(stderr, "{}\n", redacted.error());
    return 1;
  }
  const auto& counts = redacted->counts;
  uint64_t masks = 0;
  for (const auto& [rule, count] : counts) masks += count;
  fmt::print(
      R"({{"engine":"{}","bytes":{},"seconds":{:.3f},"cpu_seconds":{:.3f},"mb_per_s":{:.1f},"masks":{},"peak_rss_kib":{}}})"
      "\n",
      (*redactor)->EngineName(), size, seconds, cpu, static_cast<double>(size) / 1e6 / seconds, masks, PeakRssKib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "generate" && (argc == 4 || argc == 5)) {
    return Generate(argv[2], std::stoull(argv[3]), argc == 5 ? std::stoull(argv[4]) : 1);
  }
  if (command == "run" && (argc == 4 || argc == 5)) return Run(argv[2], argv[3], argc == 5 ? argv[4] : "hyperscan");
  std::fprintf(stderr, "usage: %s generate FILE BYTES [SEED] | run IN OUT [hyperscan|re2]\n", argv[0]);
  return 2;
}
