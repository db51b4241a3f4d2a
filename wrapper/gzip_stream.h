#pragma once
// The decompressed bytes of a gzip file, read from a descriptor a block at a
// time, for the archive reader. A reader that decompresses into whole blocks
// of 64 KiB and drops a block that the end of its input cuts short loses the
// last members before a cut, and all of a small archive; this one hands on
// every byte that can be decompressed before a cut or damage, and only then
// says what went wrong. Several gzip members one after another (as concatenated
// files make) are one stream; bytes after the last member that start no other
// are left unread.

#include <zlib.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace diagsnap::wrapper {

class GzipStream {
 public:
  explicit GzipStream(int fd);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The next decompressed bytes, valid until the next call; empty once the
  // stream has ended whole. The error once nothing more can be had:
  // "gzip: invalid header" (no gzip stream at all), "truncated gzip input"
  // (the file ends inside a member), "gzip: <what the decompressor found>"
  // (damaged data, a wrong check sum), or the read's own failure.
  std::expected<std::string_view, std::string> Next();

 private:
  // Reads more compressed bytes; false at the end of the file (or an error, kept in error_).
  bool Fill();
  // After a member's end: whether another member follows.
  bool AnotherMember();

  int fd_;
  z_stream z_{};
  bool started_ = false;  // the first member's header was checked
  bool ended_ = false;    // the last member ended whole
  bool atEof_ = false;
  std::string error_;
  std::vector<unsigned char> in_;
  std::vector<unsigned char> out_;
};

}  // namespace diagsnap::wrapper
