#pragma once
// Redaction (--redact): masks secrets in the collected files as "[REDACTED]" and
// keeps every other byte (line breaks, indentation; YAML still parses, a pod's
// status fields stay). The one header a program includes.
//
//   auto extra = redact::LoadRedactionRules(path);       // --redact-rules; error: exit 2
//   auto redactor = redact::Redactor::Create(*extra);    // once; shared by threads
//   redact::RedactedText t = (*redactor)->Redact(text);  // a text in memory
//   auto file = redact::RedactFile(**redactor, path);    // one file, in place
//   redact::RedactionReport report = redact::RedactTree(**redactor, workDir, skip, threads);
//   redact::WriteRedactionReport(workDir, report);       // redaction-report.json
//   if (report.Partial()) ...                            // some file was dropped
//
// The options and the console line both programs share: redact_run.h.
// Rules: redact_rules.h. Layouts known by context: redact_layouts.h. Streaming,
// windows and their limits: redact_engine.h. Files: redact_file.h. Report
// layout: redact_report.h.

#include "common/redact_engine.h"
#include "common/redact_file.h"
#include "common/redact_report.h"
#include "common/redact_rules.h"
#include "common/redact_run.h"
#include "common/redact_tree.h"
