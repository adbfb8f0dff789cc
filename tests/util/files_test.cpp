#include "util/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace vantaglide::files {
namespace {

using testing::TempFolder;

TEST(Files, ReadTellsMissingFromBadContent) {
  TempFolder dir;
  auto missing = read_text(dir / "nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);

  testing::write_file(dir / "latin1.txt", "caf\xe9");
  auto bad = read_text(dir / "latin1.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidData);

  testing::write_file(dir / "ok.txt", "caf\xc3\xa9\n");
  EXPECT_EQ(read_text(dir / "ok.txt").value(), "caf\xc3\xa9\n");
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempFolder dir;
  ASSERT_TRUE(write_atomic(dir / "a.txt", "first version, longer"));
  ASSERT_TRUE(write_atomic(dir / "a.txt", "second"));
  EXPECT_EQ(testing::read_file(dir / "a.txt"), "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, CreateAtomicMakesANewFileButNeverReplacesOne) {
  TempFolder dir;
  ASSERT_TRUE(create_atomic(dir / "host.key", "first", Access::OwnerOnly));
  auto again = create_atomic(dir / "host.key", "second", Access::OwnerOnly);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(testing::read_file(dir / "host.key"), "first");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);  // no temporary left by either
}

// A kill between creating write_atomic's temporary and renaming it leaves the temporary; one
// written just now may be another copy of the program's write in progress, and stays.
TEST(Files, StaleTemporariesGoAndNothingElse) {
  TempFolder dir;
  TempFolder elsewhere;
  const auto target = dir / "host.key";
  testing::write_file(target, "the real key");
  testing::write_file(elsewhere / "kept", "not ours");
  const std::string leftovers[] = {"host.key.tmp-123", "host.key.tmp-0"};
  const std::string others[] = {"host.key.tmp-", "host.key.tmp-12x", "cars.txt.tmp-5",
                                "host.key.tmp-1.bak", "xhost.key.tmp-1"};
  const auto long_ago =
      std::filesystem::file_time_type::clock::now() - kStaleTemporaryAge - std::chrono::minutes(1);
  for (const auto& name : leftovers) {
    testing::write_file(dir / name, "secret seed");
    std::filesystem::last_write_time(dir / name, long_ago);
  }
  for (const auto& name : others) testing::write_file(dir / name, "keep");
  testing::write_file(dir / "host.key.tmp-77", "being renamed by another copy");
#ifndef _WIN32  // symbolic links need a privilege on Windows (and Wine has none)
  std::filesystem::create_symlink(elsewhere / "kept", dir / "host.key.tmp-9");
#endif

  remove_stale_temporaries(target, Leftover::WipeThenRemove);
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "host.key.tmp-9"));
  EXPECT_EQ(testing::read_file(elsewhere / "kept"), "not ours");  // a link is never followed
  for (const auto& name : others) EXPECT_EQ(testing::read_file(dir / name), "keep") << name;
  EXPECT_EQ(testing::read_file(dir / "host.key.tmp-77"), "being renamed by another copy");
  EXPECT_EQ(testing::read_file(target), "the real key");
}

TEST(Files, OwnerOnlyAccess) {
  TempFolder dir;
  ASSERT_TRUE(write_atomic(dir / "secret", "x", Access::OwnerOnly));
#ifndef _WIN32  // on Windows the file keeps the access rules of the folder it is made in
  EXPECT_EQ(std::filesystem::status(dir / "secret").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST(Files, WriteIntoAMissingFolderFailsWithoutCreatingIt) {
  TempFolder dir;
  auto written = write_atomic(dir / "missing" / "a.txt", "x");
  ASSERT_FALSE(written);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  ASSERT_TRUE(create_folders(dir / "missing" / "deeper"));
  EXPECT_TRUE(write_atomic(dir / "missing" / "deeper" / "a.txt", "x"));
}

}  // namespace
}  // namespace vantaglide::files
