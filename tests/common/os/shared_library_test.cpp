/*
 * Opens real shared libraries by a list of candidate names and checks the fallback to a later
 * name, symbol lookup and the error texts.
 */
#include "common/os/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_of.hpp"

namespace pxk::os {
namespace {

using pxk::testing::error_of;
using ::testing::HasSubstr;

TEST(SharedLibrary, LoadsTheFirstNameThatLoadsAndFindsItsSymbols) {
  const SharedLibrary math = SharedLibrary::open({"libpxk-absent.so.1", "libm.so.6"});
  using Cos = double (*)(double);
  // The cast supplies the signature; cos(0) is exactly 1, so no tolerance is needed.
  EXPECT_EQ(reinterpret_cast<Cos>(math.symbol("cos"))(0.0), 1.0);
  EXPECT_EQ(error_of([&] { math.symbol("pxk_no_such_symbol"); }).joined(),
            "undefined symbol: pxk_no_such_symbol");
}

// Only the name is matched, as the loader words the rest.
TEST(SharedLibrary, NoneLoadingGivesTheReasonForTheFirstName) {
  EXPECT_THAT(error_of([] {
                SharedLibrary::open({"libpxk-absent.so.1", "libpxk-other.so.2"});
              }).joined(),
              HasSubstr("libpxk-absent.so.1"));
  EXPECT_EQ(error_of([] { SharedLibrary::open({}); }).joined(), "no library name given");
}

}  // namespace
}  // namespace pxk::os
