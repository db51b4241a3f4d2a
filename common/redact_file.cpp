/*
 * Redacts a regular file on disk by streaming it through a session and swapping in a rewritten
 * copy only when some output differs from the input. RedactFile runs passes over the path; each
 * pass opens the file afresh, so it reads what the previous one left there. Within a pass, Pump
 * moves blocks from the descriptor to the session, which writes to a LazyFileSink, and the result
 * replaces the original only after the whole input went through without an error. A failed pass
 * leaves the file as it found it, though earlier passes may already have replaced it.
 */
#include "common/redact_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "common/fd.h"
#include "common/io.h"
#include "common/try.h"

namespace diagsnap::redact {

namespace {

constexpr size_t kWriteBuffer = size_t{1} << 20;

std::string Failure(std::string_view step, int err) { return fmt::format("{}: {}", step, SystemErrorText(err)); }

// Writes to a descriptor through a buffer; remembers the first failure.
class DescriptorSink : public OutputSink {
 public:
  explicit DescriptorSink(int fd = -1) : fd_(fd) {}
  void Write(std::string_view bytes, bool) override { Append(bytes); }
  bool Flush() {
    // The buffer is dropped even when the write fails; error_ keeps the failure, and each later
    // Flush returns false.
    if (error_.empty() && !buffer_.empty() && !WriteAll(fd_, buffer_)) error_ = Failure(kWriting, errno);
    buffer_.clear();
    return error_.empty();
  }
  const std::string& Error() const { return error_; }

 protected:
  static constexpr std::string_view kWriting = "writing the redacted copy";
  void Append(std::string_view bytes) {
    // After a failure further bytes are discarded, so callers have to check Error() before relying
    // on the output.
    if (!error_.empty()) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kWriteBuffer) Flush();
  }
  int fd_;
  std::string buffer_;
  std::string error_;
};

// Writes nothing while the output equals the input; at the first change it
// makes the temporary file and copies the unchanged start from the original.
class LazyFileSink final : public DescriptorSink {
 public:
  LazyFileSink(const std::string& path, int in, mode_t mode) : path_(path), in_(in), mode_(mode) {}
  ~LazyFileSink() override { Abandon(); }

  void Write(std::string_view bytes, bool changed) override {
    if (fd_ < 0 && error_.empty()) {
      if (!changed) {
        unchanged_ += bytes.size();
        return;
      }
      // From here on unchanged bytes are written too, since the copy needs everything after the
      // first change. If Open fails, error_ is set and Append discards the bytes.
      Open();
    }
    Append(bytes);
  }

  bool Opened() const { return fd_ >= 0; }

  // Completes the temporary file and puts it in place of the original.
  std::expected<void, std::string> Commit() {
    if (!Flush()) return std::unexpected(error_);
    const int fd = fd_;
    // Cleared before close so that Abandon cannot close the descriptor a second time. temp_ stays
    // set until the rename succeeds, so a failure on the way still gets the copy unlinked.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(Failure(kWriting, errno));
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return std::unexpected(Failure("replacing the file", errno));
    temp_.clear();
    return {};
  }

  void Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  void Open() {
    // The copy sits beside the original because rename cannot cross file systems.
    std::string pattern = path_ + ".redact-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      error_ = Failure("creating the redacted copy", errno);
      return;
    }
    fd_ = fd;
    temp_ = pattern;
    // mkostemp creates the file with mode 0600; the mask keeps the permission bits of st_mode and
    // drops the file type.
    if (::fchmod(fd_, mode_ & 07777) != 0) {
      error_ = Failure("setting the redacted copy's mode", errno);
      return;
    }
    // Goes straight to the descriptor while buffer_ is still empty, so the start lands ahead of
    // the first changed bytes.
    CopyUnchangedStart();
  }

  void CopyUnchangedStart() {
    std::vector<char> block(std::min<uint64_t>(unchanged_, kWriteBuffer));
    for (uint64_t offset = 0; offset < unchanged_;) {
      // pread leaves the offset of in_ alone, which Pump is still reading from. With 2.5 MiB
      // unchanged, full reads take 1, 1 and 0.5 MiB.
      const ssize_t got =
          ::pread(in_, block.data(), std::min<uint64_t>(block.size(), unchanged_ - offset), static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error_ = got < 0 ? Failure("reading the file", errno) : "reading the file: it became shorter";
        return;
      }
      if (!WriteAll(fd_, std::string_view(block.data(), static_cast<size_t>(got)))) {
        error_ = Failure(kWriting, errno);
        return;
      }
      offset += static_cast<uint64_t>(got);
    }
  }

  std::string path_;
  int in_;
  mode_t mode_;
  std::string temp_;
  uint64_t unchanged_ = 0;
};

// Reads `in` in blocks through a session into `sink`. The error is the read's.
template <typename Session>
std::expected<void, std::string> Pump(Session& session, StreamLimits limits, int in, const DescriptorSink& sink) {
  limits.readSize = std::max<size_t>(limits.readSize, 1);
  // A window of 100 with a longest match of 80 becomes 160. The buffer has room for one read only
  // while the session leaves at most `window` bytes unused.
  limits.window = std::max(limits.window, 2 * limits.longestMatch);
  std::vector<char> buffer(limits.window + limits.readSize);
  size_t held = 0;
  for (bool atEnd = false; !atEnd;) {
    const ssize_t got = ::read(in, buffer.data() + held, limits.readSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(Failure("reading the file", errno));
    // The read that returns 0 still leads to a Feed, which lets the session use up the kept
    // partial line.
    atEnd = got == 0;
    held += static_cast<size_t>(got);
    const size_t used = session.Feed(std::string_view(buffer.data(), held), atEnd);
    if (!sink.Error().empty()) return std::unexpected(sink.Error());
    std::memmove(buffer.data(), buffer.data() + used, held - used);
    held -= used;
  }
  session.Finish();
  return {};
}

enum class PassKind { Rules, LineMask };

// One pass over the file at `path`, in place: the rules, or the last resort of
// masking every line.
std::expected<FileRedaction, std::string> PassInPlace(const Redactor& redactor, const std::string& path,
                                                      PassKind kind) {
  // O_NOFOLLOW makes a symbolic link fail here; the rename would otherwise replace the link, not
  // its target.
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return std::unexpected(Failure("opening the file", errno));
  const Fd closer(in);
  struct stat st {};
  if (::fstat(in, &st) != 0) return std::unexpected(Failure("opening the file", errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("opening the file: not a regular file");

  LazyFileSink sink(path, in, st.st_mode);
  std::vector<uint64_t> counts;
  std::expected<void, std::string> pumped;
  if (kind == PassKind::Rules) {
    RedactionSession session(redactor, sink, redactor.Limits());
    pumped = Pump(session, redactor.Limits(), in, sink);
    counts = session.Counts();
  } else {
    LineMaskSession session(redactor, sink);
    pumped = Pump(session, redactor.Limits(), in, sink);
    counts = session.Counts();
  }
  TRY(pumped);
  // Finish may have written after Pump's last check of the sink.
  if (!sink.Error().empty()) return std::unexpected(sink.Error());
  // Opened() is read before Commit, which resets the descriptor.
  FileRedaction result{redactor.Named(counts), sink.Opened()};
  if (sink.Opened()) TRY(sink.Commit());
  return result;
}

}  // namespace

std::expected<FileRedaction, std::string> RedactFile(const Redactor& redactor, const std::string& path) {
  FileRedaction total;
  // Passes 0 to 3 apply the rules and pass 4 masks lines.
  for (int pass = 0; pass <= kRedactionPasses; ++pass) {
    const PassKind kind = pass < kRedactionPasses ? PassKind::Rules : PassKind::LineMask;
    const FileRedaction once = TRY(PassInPlace(redactor, path, kind));
    AddCounts(total.counts, once.counts);
    total.rewritten = total.rewritten || once.rewritten;
    if (once.counts.empty()) break;  // this pass masked nothing: the file has settled
  }
  return total;
}

}  // namespace diagsnap::redact
