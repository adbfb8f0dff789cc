#include "util/error.h"

#include <gtest/gtest.h>

namespace vantaglide {
namespace {

TEST(Error, PrintsTheChainOutermostFirst) {
  Error e =
      Error("Access is denied.").context("creating D3D11 device").context("capture unavailable");
  EXPECT_EQ(e.message(), "capture unavailable: creating D3D11 device: Access is denied.");
  EXPECT_EQ(e.root_cause().text(), "Access is denied.");
  EXPECT_EQ(Error("alone").message(), "alone");
}

TEST(Error, WrappingKeepsTheKind) {
  Error e = Error("missing", ErrorKind::NotFound).context("reading host.key");
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  Result<int> r = fail("bad key length", ErrorKind::InvalidData);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
}

}  // namespace
}  // namespace vantaglide
