// The gzip stream the archive reader reads through: every byte that can be
// decompressed comes out, however the file ends, and then what went wrong.

#include "wrapper/gzip_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

std::string Compressed(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text that hardly compresses, so that a cut of the compressed bytes falls far into it.
std::string Noise(size_t size) {
  std::mt19937 random(7);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

struct Read {
  std::string bytes;
  std::string error;  // empty: the stream ended whole
};

Read ReadAll(const std::string& file) {
  const testing::ScratchDir dir;
  const std::string path = dir / "in.gz";
  testing::writeFile(path, file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  GzipStream stream(fd);
  Read read;
  for (;;) {
    auto next = stream.Next();
    if (!next) {
      read.error = next.error();
      EXPECT_FALSE(stream.Next().has_value()) << "the error stays";
      break;
    }
    if (next->empty()) break;
    read.bytes.append(*next);
  }
  ::close(fd);
  return read;
}

TEST(GzipStream, GivesEveryByteBeforeACutOrDamageThenTheError) {
  const std::string text = Noise(300 << 10);
  const std::string whole = Compressed(text);
  std::string damaged = whole;
  damaged[damaged.size() / 2] ^= 0x55;
  std::string badCheck = whole;
  badCheck[badCheck.size() - 6] ^= 0x01;  // the CRC of the trailer
  const struct {
    const char* name;
    std::string file;
    std::string error;
    size_t atLeast;  // bytes that must come out, from the start of text
    bool intact = true;  // what comes out is text's start (a flipped bit shows only at the check sum)
  } cases[] = {
      {"whole", whole, "", text.size()},
      {"two members", Compressed(text.substr(0, 1000)) + Compressed(text.substr(1000)), "", text.size()},
      {"bytes after the last member", whole + std::string(512, '\0'), "", text.size()},
      {"cut in the middle", whole.substr(0, whole.size() / 2), "truncated gzip input", text.size() * 2 / 5},
      {"cut in the trailer", whole.substr(0, whole.size() - 4), "truncated gzip input", text.size()},
      {"cut in the header", whole.substr(0, 5), "truncated gzip input", 0},
      {"damaged data", damaged, "gzip:", 0, false},
      {"a wrong check sum", badCheck, "gzip: incorrect data check", text.size()},
      {"no gzip at all", text.substr(0, 100), "gzip: invalid header", 0},
      {"an empty file", "", "gzip: invalid header", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadAll(c.file);
    EXPECT_TRUE(read.error.starts_with(c.error)) << read.error;
    EXPECT_EQ(read.error.empty(), c.error.empty()) << read.error;
    EXPECT_GE(read.bytes.size(), c.atLeast);
    if (c.intact) {
      EXPECT_TRUE(read.bytes == text.substr(0, read.bytes.size())) << "the first " << read.bytes.size() << " bytes differ";
    }
  }
}

}  // namespace
}  // namespace diagsnap::wrapper
