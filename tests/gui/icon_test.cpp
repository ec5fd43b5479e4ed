// The icon file of the Windows build, as the build draws it: one group of seven 32-bit images
// stored as PNG, 16 to 256 pixels square.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/files.hpp"

namespace pxk::gui {
namespace {

uint32_t little(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

uint32_t big32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

TEST(Icon, SevenPngImagesFrom16To256) {
  const std::string ico = testing::slurp(PXK_GUI_ICON);
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little(ico, 0, 2), 0u);
  EXPECT_EQ(little(ico, 2, 2), 1u);  // an icon, not a cursor
  ASSERT_EQ(little(ico, 4, 2), 7u);
  const uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 7; ++i) {
    const size_t entry = 6 + 16 * static_cast<size_t>(i);
    const uint32_t side = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(little(ico, entry, 1), side);
    EXPECT_EQ(little(ico, entry + 1, 1), side);
    EXPECT_EQ(little(ico, entry + 6, 2), 32u);  // bits per pixel
    const uint32_t length = little(ico, entry + 8, 4), offset = little(ico, entry + 12, 4);
    ASSERT_LE(uint64_t{offset} + length, ico.size());
    const std::string image = ico.substr(offset, length);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(image.substr(12, 4), "IHDR");
    EXPECT_EQ(big32(image, 16), sizes[i]);
    EXPECT_EQ(big32(image, 20), sizes[i]);
    EXPECT_EQ(image[24], 8);  // bits per channel
    EXPECT_EQ(image[25], 6);  // RGBA
  }
}

}  // namespace
}  // namespace pxk::gui
