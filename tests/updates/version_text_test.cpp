// Version comparison, and the versions that may name a folder.
#include "updates/version_text.h"

#include <gtest/gtest.h>

namespace vantaglide::updates {
namespace {

TEST(IsNewer, ComparesDottedNumbersPieceByPiece) {
  struct Case {
    const char* available;
    const char* installed;
    bool newer;
  };
  const Case cases[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.2.1", "1.2", true},
      {" 2.0\n", "1.9.9", true},
      {"v2", "1", false},
      {"1", "v2", true},
      {"1..2", "1.0.1", true},
      {"1.a", "1.0", false},
      {"", "0", false},
      {"18446744073709551615", "1", true},
      {"99999999999999999999", "1", false},  // beyond 64 bits: read as 0
      {"+1", "0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.available, c.installed), c.newer) << c.available << " vs " << c.installed;
  }
}

TEST(IsDottedVersion, AcceptsOnlyDigitsBetweenSingleDots) {
  for (const char* good : {"1", "1.2.0", "10.0.19041.1"}) EXPECT_TRUE(is_dotted_version(good));
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "v1", "1.0-beta", " 1", "..\\..\\x",
                          "1.0/../..", "1/2", "C:\\x", "1.0\\..", "..", "1.2 "}) {
    EXPECT_FALSE(is_dotted_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantaglide::updates
