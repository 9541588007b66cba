// The deletion walk itself, with few descriptors, so that climbing back out of
// a folder reopens the folder above it through "..", and with changes made to
// the tree while the walk runs.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "cleanup/fixture.h"
#include "cleanup/remove_tree.h"

namespace cleanup_test {
namespace {

std::string chain_path(const std::string& top, int depth) {
  std::string path = top;
  for (int i = 0; i < depth; ++i) path += "/d";
  return path;
}

// Folders holding several folders, so that the walk goes on in a folder that
// it has just reached again through "..".
TEST(CleanupRemoveTree, ABushyTreeIsDeletedWithTheFewestDescriptors) {
  testsupport::TempDir tmp;
  const std::function<void(const std::string&, int)> grow = [&](const std::string& at, int levels) {
    make_dirs(at);
    touch(at + "/file");
    if (levels > 0)
      for (const char* name : {"x", "y", "z"}) grow(at + "/" + name, levels - 1);
  };
  grow(tmp / "tarnwick", 4);
  make_chain(tmp / "tarnwick/y/chain", 20, 3);
  for (size_t open_folders : {size_t{0}, size_t{2}, size_t{3}}) {
    EXPECT_EQ(cleanup::remove_target(tmp / "tarnwick", {open_folders, {}}), 0) << open_folders;
    EXPECT_FALSE(exists(tmp / "tarnwick")) << open_folders;
    grow(tmp / "tarnwick", 4);
  }
}

// A folder of the target is moved out of it, with the part of the tree that
// the walk is in, and its old place gets a link to a decoy. The walk empties
// what it had entered, then fails where ".." no longer leads to the folder it
// left: it removes nothing in the folder's new surroundings nor in the decoy.
TEST(CleanupRemoveTree, AFolderMovedAwayDuringTheWalkStopsItsClimb) {
  testsupport::TempDir tmp;
  make_chain(tmp / "tarnwick", 40);
  make_dirs(tmp / "outside/d");  // what a blind climb would remove next
  touch(tmp / "outside/precious");
  make_chain(tmp / "decoy", 3);
  const std::string moved_from = chain_path(tmp / "tarnwick", 10);

  cleanup::RemoveOptions options;
  options.open_folders = 4;
  options.listed = [&](size_t depth) {
    if (depth != 30) return;
    ASSERT_EQ(std::rename(moved_from.c_str(), (tmp / "outside/moved").c_str()), 0);
    make_symlink(tmp / "decoy", moved_from);
  };
  EXPECT_EQ(cleanup::remove_target(tmp / "tarnwick", options), ESTALE);

  EXPECT_TRUE(exists(tmp / "outside/moved"));
  EXPECT_FALSE(exists(tmp / "outside/moved/d"));
  EXPECT_TRUE(exists(tmp / "outside/d"));
  EXPECT_TRUE(exists(tmp / "outside/precious"));
  EXPECT_TRUE(exists(chain_path(tmp / "decoy", 3) + "/bottom"));
  EXPECT_TRUE(exists(moved_from));  // the link, left in place
}

}  // namespace
}  // namespace cleanup_test
