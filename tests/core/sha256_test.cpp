#include "core/sha256.hpp"

#include <gtest/gtest.h>

namespace pxk {
namespace {

TEST(Sha256, KnownDigestsAndIncrementalFeeding) {
  EXPECT_EQ(Sha256::hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hex_of("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("a");
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.size(), 3u);
  EXPECT_EQ(h.finish_hex(), Sha256::hex_of("abc"));
  EXPECT_EQ(h.size(), 0u);  // finishing starts over
  EXPECT_EQ(h.finish_hex(), Sha256::hex_of(""));
}

TEST(Sha256Pipe, SameDigestAsTheDirectHasherForAnyFeeding) {
  std::string data(17 * Sha256Pipe::kBuffer + 3, '\0');  // more than the queue holds
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
  Sha256Pipe pipe;
  EXPECT_EQ(pipe.finish_hex(), Sha256::hex_of(""));
  for (size_t piece : {size_t{1}, size_t{4096}, Sha256Pipe::kBuffer, Sha256Pipe::kBuffer + 1}) {
    for (size_t at = 0; at < data.size(); at += piece) {
      pipe.update(std::string_view(data).substr(at, piece));
    }
    EXPECT_EQ(pipe.size(), data.size());
    EXPECT_EQ(pipe.finish_hex(), Sha256::hex_of(data)) << piece;
  }
  pipe.update(data);
  pipe.reset();
  pipe.update("abc");
  EXPECT_EQ(pipe.finish_hex(), Sha256::hex_of("abc"));
}

}  // namespace
}  // namespace pxk
