/*
 * Checks Sha256 against known digests, fed whole and in pieces.
 */
#include "core/sha256.hpp"

#include <gtest/gtest.h>

namespace pxk {
namespace {

TEST(Sha256, KnownDigestsAndIncrementalFeeding) {
  EXPECT_EQ(Sha256::hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hex_of("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  // The empty piece adds nothing, so the three updates hash as "abc" and size counts 3 bytes. Read
  // size before finish_hex, which resets it.
  h.update("a");
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.size(), 3u);
  EXPECT_EQ(h.finish_hex(), Sha256::hex_of("abc"));
  EXPECT_EQ(h.size(), 0u);  // finishing starts over
  EXPECT_EQ(h.finish_hex(), Sha256::hex_of(""));
}

}  // namespace
}  // namespace pxk
