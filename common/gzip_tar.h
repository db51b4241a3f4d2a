#pragma once
// How both programs' tar compresses. tar's own -z runs gzip, one core, and that
// compression is most of the time a packing takes; pigz writes the same gzip
// format on every core. So when pigz is installed, tar compresses through it.

#include <string>
#include <string_view>
#include <vector>

namespace diagsnap {

// Whether an executable file named "pigz" lies in one of the directories of
// search_path (a PATH value). Empty elements, which would mean the working
// directory, are passed over.
bool ParallelGzipOnPath(std::string_view search_path);

// A tar command line's words with its compressor chosen. Without parallel, the
// words come back unchanged. With it, the 'z' leaves the first short-option
// cluster that holds one ("-zcvf" becomes "-cvf") and
// "--use-compress-program=pigz" is put just before that cluster (a lone "-z" is
// replaced by it); everything else keeps its place.
std::vector<std::string> TarGzipWords(std::vector<std::string> words, bool parallel);

// TarGzipWords, parallel when pigz is found along this process's PATH (the one
// its children search too).
std::vector<std::string> TarGzipWords(std::vector<std::string> words);

}  // namespace diagsnap
