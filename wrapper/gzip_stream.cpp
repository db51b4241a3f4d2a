#include "wrapper/gzip_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/errors.h"

namespace diagsnap::wrapper {
namespace {

constexpr size_t kBlock = size_t{1} << 16;
constexpr unsigned char kMagic[] = {0x1f, 0x8b};

}  // namespace

GzipStream::GzipStream(int fd) : fd_(fd), in_(kBlock), out_(kBlock) {
  // 16 + MAX_WBITS: a gzip wrapper, its header and check sum read and checked.
  if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) error_ = "gzip: cannot start the decompressor";
  z_.next_in = in_.data();
  z_.avail_in = 0;
}

GzipStream::~GzipStream() { inflateEnd(&z_); }

bool GzipStream::Fill() {
  if (atEof_) return false;
  std::memmove(in_.data(), z_.next_in, z_.avail_in);
  z_.next_in = in_.data();
  for (;;) {
    const ssize_t n = ::read(fd_, in_.data() + z_.avail_in, in_.size() - z_.avail_in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error_ = "read: " + SystemErrorText(errno);
      atEof_ = true;
      return false;
    }
    z_.avail_in += static_cast<uInt>(n);
    return true;
  }
}

bool GzipStream::AnotherMember() {
  while (z_.avail_in < sizeof kMagic && Fill()) {
  }
  if (!error_.empty() || z_.avail_in < sizeof kMagic || std::memcmp(z_.next_in, kMagic, sizeof kMagic) != 0) {
    return false;
  }
  inflateReset(&z_);
  return true;
}

std::expected<std::string_view, std::string> GzipStream::Next() {
  if (!error_.empty()) return std::unexpected(error_);
  if (ended_) return std::string_view();
  if (!started_) {
    while (z_.avail_in < sizeof kMagic && Fill()) {
    }
    if (!error_.empty()) return std::unexpected(error_);
    if (z_.avail_in < sizeof kMagic || std::memcmp(z_.next_in, kMagic, sizeof kMagic) != 0) {
      error_ = "gzip: invalid header";
      return std::unexpected(error_);
    }
    started_ = true;
  }

  z_.next_out = out_.data();
  z_.avail_out = static_cast<uInt>(out_.size());
  // Until some bytes come out: what came before a cut or damage is handed on
  // first, and the error at the next call.
  while (z_.avail_out == out_.size()) {
    if (z_.avail_in == 0 && !Fill()) {
      if (error_.empty()) error_ = "truncated gzip input";
      break;
    }
    const int status = inflate(&z_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      if (AnotherMember()) continue;
      ended_ = true;
      break;
    }
    if (status == Z_OK || (status == Z_BUF_ERROR && z_.avail_in == 0)) continue;
    error_ = fmt::format("gzip: {}", z_.msg != nullptr ? z_.msg : "damaged data");
    break;
  }
  const size_t produced = out_.size() - z_.avail_out;
  if (produced > 0) return std::string_view(reinterpret_cast<const char*>(out_.data()), produced);
  if (!error_.empty()) return std::unexpected(error_);
  return std::string_view();
}

}  // namespace diagsnap::wrapper
