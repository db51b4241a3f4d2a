#include "common/redact_scan.h"
#include "common/try.h"

#include <fmt/format.h>
#include <hs.h>
#include <re2/re2.h>

#include <algorithm>

namespace diagsnap::redact {

namespace {

// ---- RE2: every expression as one alternation ----

class Re2Scanner final : public PrefilterScanner {
 public:
  explicit Re2Scanner(std::unique_ptr<RE2> union_) : union_(std::move(union_)) {}

  static std::expected<std::unique_ptr<Re2Scanner>, std::string> Build(const std::vector<std::string>& expressions) {
    std::string pattern;
    for (const auto& expression : expressions) {
      if (!pattern.empty()) pattern += '|';
      // The group keeps an expression's own '|' and inline flags to itself: a|b and (?i)c become
      // (?:a|b)|(?:(?i)c). Without it a flag set in one expression would carry over to those after
      // it.
      pattern += "(?:" + expression + ")";
    }
    RE2::Options options;
    options.set_log_errors(false);
    options.set_posix_syntax(false);
    // Only the position of the whole match is used, so groups inside the expressions need no
    // tracking.
    options.set_never_capture(true);
    // The DFA of a dozen case-insensitive alternatives outgrows the default budget,
    // and RE2 falls back to its much slower NFA when it runs out.
    options.set_max_mem(int64_t{256} << 20);
    // With posix_syntax off, RE2 takes multi-line mode only from the pattern itself. The flag
    // stands before the whole alternation so that '^' and '$' work at line ends in every branch.
    auto compiled = std::make_unique<RE2>("(?m)" + pattern, options);
    if (!compiled->ok()) return std::unexpected(compiled->error());
    return std::make_unique<Re2Scanner>(std::move(compiled));
  }

  std::unique_ptr<ScanScratch> NewScratch() const override { return std::make_unique<ScanScratch>(); }

  std::optional<size_t> FirstHit(std::string_view text, ScanScratch&) const override {
    re2::StringPiece match;
    if (!union_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &match, 1)) {
      return std::nullopt;
    }
    // The match points into text, so pointer distance plus length gives its end: a match of 4
    // bytes starting at offset 10 gives 14.
    return static_cast<size_t>(match.data() - text.data()) + match.size();
  }

  std::string EngineName() const override { return "re2"; }

 private:
  std::unique_ptr<RE2> union_;
};

// ---- Hyperscan, with RE2 for the expressions it cannot compile ----

struct HsScratch final : ScanScratch {
  hs_scratch_t* scratch = nullptr;
  // Set only when the scanner has a fallback; FirstHit dereferences it under that same condition.
  std::unique_ptr<ScanScratch> fallback;
  ~HsScratch() override { hs_free_scratch(scratch); }
};

// Owns a database and the scratch allocated for it. Both pointers stay null when there was nothing
// to compile, so code that uses them tests for null first; the Hyperscan free functions accept
// null.
struct HsDatabase {
  hs_database_t* database = nullptr;
  // Only cloned, not scanned with, because two scans running at once must not share a scratch.
  hs_scratch_t* prototype = nullptr;
  ~HsDatabase() {
    hs_free_scratch(prototype);
    hs_free_database(database);
  }
};

// The match callback of hs_scan; context is the size_t in FirstHit that receives the end offset.
// The returned 1 makes hs_scan answer HS_SCAN_TERMINATED, which is how FirstHit tells a hit from a
// finished scan.
int StopAtFirst(unsigned int, unsigned long long, unsigned long long to, unsigned int, void* context) {
  *static_cast<size_t*>(context) = static_cast<size_t>(to);
  return 1;  // halt: the caller only wants the first line with a hit
}

class HyperscanScanner final : public PrefilterScanner {
 public:
  HyperscanScanner(std::unique_ptr<HsDatabase> db, std::unique_ptr<Re2Scanner> fallback)
      : db_(std::move(db)), fallback_(std::move(fallback)) {}

  // Compiles; an extra expression Hyperscan refuses moves to `refused`.
  static std::expected<std::unique_ptr<HsDatabase>, std::string> Compile(const std::vector<std::string>& expressions,
                                                                         std::vector<std::string> extra,
                                                                         std::vector<std::string>& refused) {
    // A failed compile yields no database at all, so each pass drops the one extra expression
    // named in the error and compiles the rest again. The list shrinks every time, which bounds
    // the loop at extra.size() + 1 passes.
    for (;;) {
      // Rebuilt on each pass, since the erase below moves the strings in extra and would leave old
      // pointers dangling.
      std::vector<const char*> patterns;
      std::vector<unsigned> flags, ids;
      for (const auto& expression : expressions) {
        patterns.push_back(expression.c_str());
        flags.push_back(HS_FLAG_MULTILINE);
      }
      for (const auto& expression : extra) {
        patterns.push_back(expression.c_str());
        // Prefilter mode lets Hyperscan accept constructs it cannot match exactly by compiling a
        // wider pattern. A false hit only costs the caller some work on one more line.
        flags.push_back(HS_FLAG_MULTILINE | HS_FLAG_PREFILTER);
      }
      for (unsigned i = 0; i < patterns.size(); ++i) ids.push_back(i);
      // hs_compile_multi rejects an empty list. This is also reached when every expression was an
      // extra one and all were refused; the fallback then does the whole scan.
      if (patterns.empty()) return std::make_unique<HsDatabase>();

      auto db = std::make_unique<HsDatabase>();
      hs_compile_error_t* error = nullptr;
      const hs_error_t status =
          hs_compile_multi(patterns.data(), flags.data(), ids.data(), static_cast<unsigned>(patterns.size()),
                           HS_MODE_BLOCK, nullptr, &db->database, &error);
      if (status == HS_SUCCESS) {
        if (hs_alloc_scratch(db->database, &db->prototype) != HS_SUCCESS) {
          return std::unexpected("hyperscan: cannot allocate its scratch space");
        }
        return db;
      }
      const int failed = error != nullptr ? error->expression : -1;
      const std::string message = error != nullptr ? error->message : "unknown error";
      hs_free_compile_error(error);
      const int firstExtra = static_cast<int>(expressions.size());
      // With 12 expressions, a failure at index 14 moves extra[2] to refused, while index 5, or a
      // negative index for an error tied to no expression, ends the build.
      if (failed < firstExtra) return std::unexpected(fmt::format("hyperscan: {}", message));
      refused.push_back(extra[failed - firstExtra]);
      extra.erase(extra.begin() + (failed - firstExtra));
    }
  }

  std::unique_ptr<ScanScratch> NewScratch() const override {
    auto scratch = std::make_unique<HsScratch>();
    if (db_->prototype != nullptr && hs_clone_scratch(db_->prototype, &scratch->scratch) != HS_SUCCESS) {
      throw std::bad_alloc();
    }
    if (fallback_) scratch->fallback = fallback_->NewScratch();
    return scratch;
  }

  std::optional<size_t> FirstHit(std::string_view text, ScanScratch& scratch) const override {
    auto& own = static_cast<HsScratch&>(scratch);
    std::optional<size_t> first;
    if (db_->database != nullptr) {
      size_t end = 0;
      const hs_error_t status =
          hs_scan(db_->database, text.data(), static_cast<unsigned>(text.size()), 0, own.scratch, StopAtFirst, &end);
      if (status == HS_SCAN_TERMINATED) first = end;
    }
    if (fallback_) {
      const std::optional<size_t> other = fallback_->FirstHit(text, *own.fallback);
      // The smaller offset wins: hits ending at 120 and 80 give 80, so the caller does not skip
      // past the earlier line.
      if (other && (!first || *other < *first)) first = other;
    }
    return first;
  }

  std::string EngineName() const override { return fallback_ ? "hyperscan+re2" : "hyperscan"; }

 private:
  std::unique_ptr<HsDatabase> db_;
  std::unique_ptr<Re2Scanner> fallback_;
};

// hs_scan takes an unsigned length; blocks are far smaller, but a caller's text
// may not be.
constexpr size_t kHyperscanLimit = size_t{1} << 31;

class ChunkedScanner final : public PrefilterScanner {
 public:
  explicit ChunkedScanner(std::unique_ptr<PrefilterScanner> inner) : inner_(std::move(inner)) {}
  // The inner scanner's scratch passes through as it is, which the cast in
  // HyperscanScanner::FirstHit depends on.
  std::unique_ptr<ScanScratch> NewScratch() const override { return inner_->NewScratch(); }
  std::optional<size_t> FirstHit(std::string_view text, ScanScratch& scratch) const override {
    for (size_t start = 0; start < text.size();) {
      size_t length = std::min(text.size() - start, kHyperscanLimit);
      if (start + length < text.size()) {
        // Cut after a line end so that no line is split between two scans.
        const size_t cut = text.substr(start, length).rfind('\n');
        // A line feed at index 99 makes the length 100, and the next chunk begins at a line start.
        // The length is at least 1 either way, so the loop advances.
        if (cut != std::string_view::npos) length = cut + 1;
      }
      // The inner offset is relative to the chunk: a hit at 35 in a chunk starting at 2000 is
      // returned as 2035.
      if (const auto hit = inner_->FirstHit(text.substr(start, length), scratch)) return start + *hit;
      start += length;
    }
    return std::nullopt;
  }
  std::string EngineName() const override { return inner_->EngineName(); }

 private:
  std::unique_ptr<PrefilterScanner> inner_;
};

}  // namespace

std::expected<std::unique_ptr<PrefilterScanner>, std::string> PrefilterScanner::Build(
    const std::vector<std::string>& expressions, const std::vector<std::string>& extra, ScanEngine engine) {
  const bool hyperscan =
      engine == ScanEngine::Hyperscan || (engine == ScanEngine::Automatic && hs_valid_platform() == HS_SUCCESS);
  if (!hyperscan) {
    std::vector<std::string> all = expressions;
    all.insert(all.end(), extra.begin(), extra.end());
    return std::unique_ptr<PrefilterScanner>(TRY(Re2Scanner::Build(all)));
  }
  std::vector<std::string> refused;
  auto db = TRY(HyperscanScanner::Compile(expressions, extra, refused));
  std::unique_ptr<Re2Scanner> fallback;
  if (!refused.empty()) {
    fallback = TRY(Re2Scanner::Build(refused));
  }
  return std::unique_ptr<PrefilterScanner>(
      std::make_unique<ChunkedScanner>(std::make_unique<HyperscanScanner>(std::move(db), std::move(fallback))));
}

}  // namespace diagsnap::redact
