#include "file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tree.h"

namespace {

// A file that went missing since the listing is made again, with no
// permission bits: nobody but root may touch what the tool made.
TEST(WriteFile, CreatesAMissingFileWithNoPermissionBits) {
  TempTree tree;
  tree.dir("cg");
  const int dir = ::open(tree.at("cg").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_FALSE(writeFile(dir, "cgroup.subtree_control", tree.at("cg/cgroup.subtree_control"), "+cpu\n"));
  ::close(dir);
  struct stat st;
  ASSERT_EQ(::stat(tree.at("cg/cgroup.subtree_control").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  EXPECT_EQ(readAll(tree.at("cg/cgroup.subtree_control")), "+cpu\n");
}

}  // namespace
