#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(Files, OwnerOnlyAccess) {
  TempFolder dir;
  ASSERT_TRUE(write_atomic(dir / "secret", "x", Access::OwnerOnly));
  struct stat st {};
  ASSERT_EQ(stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
