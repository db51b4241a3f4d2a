/*
 * Checks how the collected tree's paths are built from one root and how a path is turned back into
 * its form relative to that root. The tests compare strings and need no directory on disk. Other
 * programs read files at these places, so a changed path has to be changed on their side too.
 */
#include "collector/work_tree.h"

#include <gtest/gtest.h>

namespace diagsnap {
namespace {

// Every path of the collected tree, from one root, as the wrapper reads them.
TEST(WorkTree, EveryPathOfTheCollectedTree) {
  const WorkTree tree("/d/diagsnap_tmp_x");
  const ContainerRef ref{"ns1", "pod-a", "app"};
  // An empty namespace selects the cluster-scoped place: objs directly under the root instead of
  // ns1/objs. The file bases have no ending, so the yaml and the description of one object differ
  // in their suffix alone.
  const std::pair<std::string, std::string> cases[] = {
      {tree.RunLog(), "/d/diagsnap_tmp_x/diagsnap.log"},
      {tree.StatusFile(), "/d/diagsnap_tmp_x/diagsnap-status.json"},
      {tree.ClusterDump(), "/d/diagsnap_tmp_x/cluster-info"},
      {tree.SessionDump("sesq-main"), "/d/diagsnap_tmp_x/binq_sesq-main.out"},
      {tree.ObjectsDir(""), "/d/diagsnap_tmp_x/objs"},
      {tree.ObjectsDir("ns1"), "/d/diagsnap_tmp_x/ns1/objs"},
      {tree.ObjectsFileBase("", "nodes"), "/d/diagsnap_tmp_x/objs/nodes"},
      {tree.ObjectsFileBase("ns1", "configmaps"), "/d/diagsnap_tmp_x/ns1/objs/configmaps"},
      {tree.NamespaceDir("ns1"), "/d/diagsnap_tmp_x/ns1"},
      {tree.PodDir("ns1", "pod-a"), "/d/diagsnap_tmp_x/ns1/pod-a"},
      {tree.PodFileBase("ns1", "pod-a"), "/d/diagsnap_tmp_x/ns1/pod-a/pod-a"},
      {tree.PodYaml("ns1", "pod-a"), "/d/diagsnap_tmp_x/ns1/pod-a/pod-a.yaml"},
      {WorkTree::DescriptionOf(tree.ObjectsFileBase("ns1", "roles")), "/d/diagsnap_tmp_x/ns1/objs/roles.describe"},
      {tree.ContainerDir(ref), "/d/diagsnap_tmp_x/ns1/pod-a/app"},
      {tree.Log(ref, LogInstance::Current), "/d/diagsnap_tmp_x/ns1/pod-a/app/app.log"},
      {tree.Log(ref, LogInstance::Previous), "/d/diagsnap_tmp_x/ns1/pod-a/app/app.previous.log"},
      {tree.Snapshot(ref), "/d/diagsnap_tmp_x/ns1/pod-a/app/diagsnap.tar.gz"},
      {tree.CoreListing(ref), "/d/diagsnap_tmp_x/ns1/pod-a/app/corefiles.txt"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
  EXPECT_EQ(ref.Name(), "ns1/pod-a/app");
}

TEST(WorkTree, PathsSeenFromTheTop) {
  // The leading "./" belongs to the root and has to match as written; nothing is resolved first.
  const WorkTree tree("./diagsnap_tmp_x");
  EXPECT_EQ(tree.Relative("./diagsnap_tmp_x/ns1/pod-a/pod-a.yaml"), "ns1/pod-a/pod-a.yaml");
  EXPECT_EQ(tree.Relative(tree.ClusterDump()), "cluster-info");
  // The root itself has no relative name, with or without a slash. The path with xy starts with
  // the same characters but is a sibling, so the match must end at a separator.
  for (const char* outside : {"", "./diagsnap_tmp_x", "./diagsnap_tmp_x/", "./diagsnap_tmp_xy/a", "/tmp/a"}) {
    EXPECT_EQ(tree.Relative(outside), "") << outside;
  }
}

}  // namespace
}  // namespace diagsnap
