// The page the program embeds is, byte for byte, the joined document that the page tests check,
// and its policy is the one written beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "server/ui/page.hpp"

namespace {

std::string read_build_file(const char* name) {
  std::ifstream in(std::string(PXK_UI_BINARY_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UiPage, EmbeddedDocumentIsTheJoinedPage) {
  const std::string joined = read_build_file("page.html");
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(pxk::server::ui::page_document(), joined);
  EXPECT_NE(pxk::server::ui::page_document().find("<title>Pexara 部署助手</title>"),
            std::string_view::npos);
}

TEST(UiPage, PolicyIsTheOneWrittenBesideThePage) {
  std::string written = read_build_file("csp.txt");
  ASSERT_FALSE(written.empty());
  written.pop_back();  // the file's final newline
  const std::string_view policy = pxk::server::ui::content_security_policy();
  EXPECT_EQ(policy, written);
  EXPECT_NE(policy.find("script-src 'sha256-"), std::string_view::npos);
}

}  // namespace
