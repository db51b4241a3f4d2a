#pragma once
// The run's settings, settled from the command line once, before the run record
// is built, and never changed afterwards. What the run decides for itself (the
// client it found, the archive's name) is the run record's own state.

#include <cstdint>
#include <memory>
#include <string>

#include "collector/log_window.h"

namespace diagsnap {

namespace redact {
class Redactor;
}

struct Settings {
  std::string ClientOption;  // the client named by --kubectl/--oc; empty: detect one
  std::string DstDir = ".";
  std::string Namespaces;
  bool CleanAfter = true;
  bool DebugLog = false;
  bool VerboseMode = false;
  bool PackagedExecution = false;
  int64_t MaxFileSize = 500;
  std::string LocalTimeout;
  std::string GlobalTimeout;
  bool PrivateKeys = false;
  int64_t SesqSvcPort = 26379;
  std::string FileNameOption;  // -f/--file-name; empty: packing names the archive
  // Most client commands run at once. Settling puts -p/--parallel here, or a
  // value derived from the host; this default only serves records built in tests.
  int64_t Parallel = 8;
  // Seconds a client command may run (0: no limit).
  int64_t CommandTimeout = 900;
  // Seconds the whole run may collect before it packs what it has (0: no limit).
  int64_t RunTimeout = 0;
  // The kubeconfig context and file the run is pinned to; empty: the client's defaults.
  std::string Context;
  std::string Kubeconfig;
  // --since, --since-time, --tail and --max-log-size as typed (empty: not given),
  // and what settling read from them: the words every logs line gains and the cap.
  std::string Since;
  std::string SinceTime;
  std::string Tail;
  std::string MaxLogSize;
  LogWindow LogBounds{};
  // --redact (also when --redact-rules implies it) and --redact-rules as given,
  // and the redactor settling built from them: null when the run redacts nothing.
  bool Redact = false;
  std::string RedactRules;
  std::shared_ptr<const redact::Redactor> Redactor;
};

}  // namespace diagsnap
