#include "wrapper/subpackage_name.h"

#include <gtest/gtest.h>

namespace diagsnap::wrapper {
namespace {

TEST(ContainerSubpackageName, NamesThatFitAreKept) {
  const auto name = containerSubpackageName("ns1", "web-0", "app").value();
  EXPECT_EQ(name.full, "ns1__web-0__app");
  EXPECT_EQ(name.file, "ns1__web-0__app");
  const std::string longest(kLongestSubpackageName - 8, 'p');
  EXPECT_EQ(containerSubpackageName("ns", longest, "c").value().file, "ns__" + longest + "__c");
}

// Legal Kubernetes names: a namespace of 63 bytes, a pod of 253 and a container
// of 63. The shortened name keeps a readable prefix, stays the same from run to
// run, and tells apart names that share that prefix.
TEST(ContainerSubpackageName, LongNamesAreShortenedTheSameWayEveryTime) {
  const std::string ns(63, 'n'), pod(253, 'p'), container(63, 'c');
  const auto name = containerSubpackageName(ns, pod, container).value();
  EXPECT_EQ(name.full, ns + "__" + pod + "__" + container);
  EXPECT_EQ(name.file.size(), kLongestSubpackageName);
  EXPECT_LE(name.file.size() + std::string_view(tree::kPreviousLogSuffix).size(), kLongestFileNameBytes);
  EXPECT_TRUE(name.file.starts_with(ns + "__" + pod.substr(0, 100))) << name.file;
  EXPECT_EQ(containerSubpackageName(ns, pod, container).value().file, name.file);
  EXPECT_NE(containerSubpackageName(ns, pod, "other").value().file, name.file);
  EXPECT_EQ(name.file.substr(name.file.size() - 17, 1), "-");
  EXPECT_EQ(name.file.find_first_not_of("0123456789abcdef", name.file.size() - 16), std::string::npos);
}

TEST(ContainerSubpackageName, NeverCutsInsideACharacter) {
  // Two-byte characters from every offset: whatever the cut, the prefix stays whole UTF-8.
  for (size_t lead = 0; lead < 2; ++lead) {
    std::string pod(lead, 'x');
    while (pod.size() < 300) pod += "\xc3\xa9";  // é
    const std::string file = containerSubpackageName("ns", pod, "c").value().file;
    const std::string prefix = file.substr(0, file.size() - 17);
    EXPECT_LE(file.size(), kLongestSubpackageName);
    EXPECT_NE(static_cast<unsigned char>(prefix.back()), 0xc3u) << lead;
    EXPECT_EQ((prefix.size() - 4 - lead) % 2, 0u) << lead;
  }
}

}  // namespace
}  // namespace diagsnap::wrapper
