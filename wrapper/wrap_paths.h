#pragma once
// The paths of one Wrap run, derived from its three arguments.

#include <expected>
#include <string>

namespace diagsnap::wrapper {

struct WrapPaths {
  std::string absoluteSource;          // srcFile made absolute and clean
  std::string destination;             // the final archive, always absolute
  std::string baseFileName;            // last element of the absolute source
  std::string baseFileNameWithoutExt;  // baseFileName without ".tar.gz"
  std::string tempDirectory;           // (tmpFilePath or the source's directory) + "/tmp_" + name
  std::string basePath;                // tempDirectory + "/tmp_diagsnap": the extraction directory
  std::string renderPath;              // tempDirectory + "/diagsnap": the render directory
};

// destFile and tmpFilePath may be empty (defaults beside the source). A relative
// destFile is taken against the working directory, since tar runs elsewhere.
// The error names the argument whose absolute path could not be made.
std::expected<WrapPaths, std::string> deriveWrapPaths(const std::string& srcFile, const std::string& destFile,
                                                      const std::string& tmpFilePath);

}  // namespace diagsnap::wrapper
