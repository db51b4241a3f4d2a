/*
 * Rewrites a tar command line to compress through pigz when the search path offers it. The
 * one-argument TarGzipWords looks along PATH, or the system default when PATH is unset, and hands
 * the answer to the two-argument form, which edits the words without looking at the system.
 */
#include "common/gzip_tar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace diagsnap {
namespace {

constexpr std::string_view kParallelGzip = "pigz";

bool IsExecutableFile(const std::string& path) {
  // Directories usually carry the execute bit too, so access alone would accept one named pigz.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsShortOptionCluster(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-';
}

// The search path that posix_spawnp and the shell use when PATH is not set.
std::string DefaultSearchPath() {
  const size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string value(size, '\0');
  ::confstr(_CS_PATH, value.data(), size);
  // confstr counts the terminating null, which must not stay in the string.
  value.resize(size - 1);
  return value;
}

}  // namespace

bool ParallelGzipOnPath(std::string_view search_path) {
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view directory = search_path.substr(start, end - start);
    if (!directory.empty() && IsExecutableFile(std::string(directory) + "/" + std::string(kParallelGzip))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::vector<std::string> TarGzipWords(std::vector<std::string> words, bool parallel) {
  if (!parallel) return words;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string& word = words[i];
    const size_t z = word.find('z');
    // A 'z' in a file name such as "out.tar.gz" or in a long option does not count.
    if (!IsShortOptionCluster(word) || z == std::string::npos) continue;
    std::string compressor = "--use-compress-program=" + std::string(kParallelGzip);
    word.erase(z, 1);
    if (word == "-") {
      word = std::move(compressor);  // "-z" alone: the option itself is replaced
    } else {
      // Placed before the cluster, since "-cvf" must stay next to its archive name. The insertion
      // invalidates word, so the loop ends here.
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i), std::move(compressor));
    }
    return words;
  }
  return words;
}

std::vector<std::string> TarGzipWords(std::vector<std::string> words) {
  const char* path = std::getenv("PATH");
  return TarGzipWords(std::move(words), ParallelGzipOnPath(path ? std::string_view(path) : DefaultSearchPath()));
}

}  // namespace diagsnap
