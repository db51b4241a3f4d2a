#pragma once
// The prefilter: finds the next line that any rule could touch, so that the
// exact (and slower) per-line work runs on those lines only. Every rule has a
// prefilter expression that matches wherever the rule could mask something
// (a superset). One multi-pattern scan over a whole block finds the first hit;
// the caller works on that line and scans again after it.
//
// Two engines, chosen by measurement (bench/redact_speed.py): Hyperscan, a
// multi-pattern automaton that never backtracks, and RE2 with all expressions
// as one alternation. Hyperscan is the default; RE2 serves a processor
// Hyperscan cannot run on and extra rules Hyperscan cannot compile.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagsnap::redact {

enum class ScanEngine { Automatic, Hyperscan, Re2 };

class PrefilterScanner;

// One thread's working memory for a scanner; one per session.
class ScanScratch {
 public:
  virtual ~ScanScratch() = default;
};

class PrefilterScanner {
 public:
  // `expressions` in the common subset of both engines' syntax, matched
  // line-wise ('^' and '$' at line ends). `extra` are RE2 expressions (extra
  // rules): run through Hyperscan as a prefilter when it can compile them,
  // otherwise through RE2.
  static std::expected<std::unique_ptr<PrefilterScanner>, std::string> Build(
      const std::vector<std::string>& expressions, const std::vector<std::string>& extra, ScanEngine engine);
  virtual ~PrefilterScanner() = default;

  virtual std::unique_ptr<ScanScratch> NewScratch() const = 0;

  // The end offset of the first hit in text, relative to text; nullopt when
  // there is none. `text` starts at a line start.
  virtual std::optional<size_t> FirstHit(std::string_view text, ScanScratch& scratch) const = 0;

  // The engine that runs: "hyperscan" or "re2" (with "+re2" when some extra
  // rules run through RE2 next to Hyperscan).
  virtual std::string EngineName() const = 0;
};

}  // namespace diagsnap::redact
