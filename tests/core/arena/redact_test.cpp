#include "core/arena/redact.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pxk::arena {
namespace {

TEST(Redact, KeepsTheTailWithoutSplittingACharacter) {
  const std::string ascii(1500, 'a');
  EXPECT_EQ(redact(ascii, 1000, std::nullopt), std::string(1000, 'a'));
  // A three-byte character starts one byte before the cut: it goes, and so do its other bytes.
  const std::string mixed = std::string(499, 'a') + "中" + std::string(998, 'b');
  const std::string kept = redact(mixed, 1000, std::nullopt);
  EXPECT_EQ(kept, std::string(998, 'b'));
  // The cut on a boundary keeps the character; a text within the bound passes whole.
  EXPECT_EQ(redact("x中文", 6, std::nullopt), "中文");
  EXPECT_EQ(redact("x中文", 5, std::nullopt), "文");
  EXPECT_EQ(redact("中文", 6, std::nullopt), "中文");
}

TEST(Redact, MasksNamesSecretsAndAddresses) {
  struct Case {
    std::string in;
    std::optional<std::string> user;
    std::string out;
  };
  const Case cases[] = {
      // the user's name in home-folder paths, exactly and case-sensitively
      {R"(C:\Users\ops\models\a.gguf)", "ops", R"(C:\Users\<user>\models\a.gguf)"},
      {"/home/ops/x", "ops", "/home/<user>/x"},
      {"C:/Users/ops/x", "ops", "C:/Users/ops/x"},
      {R"(c:\users\OPS\x)", "ops", R"(c:\users\OPS\x)"},
      {R"(C:\Users\opsadmin)", "ops", R"(C:\Users\<user>admin)"},
      {R"(C:\Users\o\x /home/o/y)", "o", R"(C:\Users\o\x /home/o/y)"},
      {"/home/ops/x", std::nullopt, "/home/ops/x"},
      // secrets: a marker anywhere, any letter case; token prefixes from 13 bytes on
      {"use X-API_KEY=abc, please", std::nullopt, "use <redacted> please"},
      {"header X-Api-Key: v", std::nullopt, "header X-Api-Key: v"},
      {"url?token=1&x password=p Secret=s apikey=k", std::nullopt,
       "<redacted> <redacted> <redacted> <redacted>"},
      {"sk-123456789 sk-1234567890", std::nullopt, "sk-123456789 <redacted>"},
      {"hf_abcdefghi HF_ABCDEFGHIJ", std::nullopt, "hf_abcdefghi <redacted>"},
      {"ghp_12345678 ghp_123456789 gho_123456789", std::nullopt,
       "ghp_12345678 <redacted> <redacted>"},
      {"github_pat_1 github_pat_12", std::nullopt, "github_pat_1 <redacted>"},
      // IPv4 addresses: four parts of one to three digits, nothing around them
      {"192.168.1.20", std::nullopt, "<ip>"},
      {"999.999.999.999", std::nullopt, "<ip>"},
      {"192.168.1.20:8080 192.168.1.20, 1.2.3 1.2.3.4.5 1..2.3 1.2.3.4444", std::nullopt,
       "192.168.1.20:8080 192.168.1.20, 1.2.3 1.2.3.4.5 1..2.3 1.2.3.4444"},
      {"at 10.0.0.1\nnext", std::nullopt, "at <ip>\nnext"},
      // white space survives exactly, the wide kinds included
      {"a\t\t10.0.0.1\u3000token=x\u00a0b", std::nullopt, "a\t\t<ip>\u3000<redacted>\u00a0b"},
      {"", "ops", ""},
      {" \n\t ", "ops", " \n\t "},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.in, 4000, c.user), c.out) << c.in;
}

TEST(Redact, CutsBeforeItMasks) {
  // The cut comes first: a secret cut in half no longer carries its marker and stays.
  EXPECT_EQ(redact("token=abc", 4, std::nullopt), "=abc");
  EXPECT_EQ(redact("x /home/ops/y", 11, "ops"), "/home/<user>/y");
}

}  // namespace
}  // namespace pxk::arena
