/*
 * Table tests for the text handling around model downloads: cleaning checksums, turning Hugging
 * Face addresses into ModelScope ones, reading a source name and finding addresses in free text.
 * Apart from the checksum cleaner, the functions take the Hosts settings as an argument, so the
 * accepted host names follow the configuration. An input that cannot be converted gives nullopt,
 * or an empty list in the case of the search.
 */
#include "core/net/model_hosts.hpp"

#include <gtest/gtest.h>

namespace pxk::net {
namespace {

// These tables use the built-in host names.
class ModelHosts : public ::testing::Test {
 protected:
  const Hosts hosts = Hosts::built_in();
};

// The prefix is looked for before lowering and is removed repeatedly, so "sha256:sha256:ABC" ends
// as "abc" while "SHA256:abc" keeps its prefix in lower case. Neither length nor hex digits are
// checked.
TEST_F(ModelHosts, NormalizeSha256) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ABCdef0123\t\n", "abcdef0123"},
      {"sha256:abc", "abc"},
      {"sha256:sha256:ABC", "abc"},
      {"SHA256:abc", "sha256:abc"},   // a capital prefix is only lowered
      {" sha256:abc ", "abc"},        // trimmed before the prefix is looked for
      {"abc sha256:", "abc sha256:"}, // only a leading prefix counts
      {"sha256:", ""},
      {"", ""},
      {"\u3000ÄBC\u3000", "Äbc"},     // Unicode white space trimmed, only ASCII lowered
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_sha256(in), out) << in;
}

// The revision is replaced by master and the query or fragment is cut off:
// "org/repo/resolve/v1.0/sub/dir/f.bin#frag" becomes "org/repo/resolve/master/sub/dir/f.bin". An
// empty revision is accepted, but an empty owner or file is not; "main/?x=f" fails because nothing
// is left once the query is gone. Text in front of the host name is ignored, so a subdomain or a
// missing scheme still converts.
TEST_F(ModelHosts, HfToModelscopeUrl) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://huggingface.co/Qwen/Qwen3-8B-GGUF/resolve/main/q4.gguf?download=true",
       "https://modelscope.cn/models/Qwen/Qwen3-8B-GGUF/resolve/master/q4.gguf"},
      {"https://huggingface.co/org/repo/resolve/v1.0/sub/dir/f.bin#frag",
       "https://modelscope.cn/models/org/repo/resolve/master/sub/dir/f.bin"},
      {"https://huggingface.co/org/repo/resolve//f.bin", "https://modelscope.cn/models/org/repo/resolve/master/f.bin"},
      {"http://cdn.huggingface.co/org/repo/resolve/main/f", "https://modelscope.cn/models/org/repo/resolve/master/f"},
      {"xhuggingface.co/org/repo/resolve/main/f", "https://modelscope.cn/models/org/repo/resolve/master/f"},
      {"https://huggingface.co/org/repo/blob/main/f.bin", std::nullopt},
      {"https://huggingface.co/org/repo", std::nullopt},
      {"https://huggingface.co/org/repo/resolve/main", std::nullopt},
      {"https://huggingface.co/org/repo/resolve/main/", std::nullopt},
      {"https://huggingface.co//repo/resolve/main/f", std::nullopt},
      {"https://huggingface.co/org/repo/resolve/main/?x=f", std::nullopt},
      {"https://hf-mirror.com/org/repo/resolve/main/f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(hf_to_modelscope_url(hosts, in), out) << in;
}

TEST_F(ModelHosts, ParseDownloadSource) {
  using S = DownloadSource;
  const std::vector<std::pair<std::string, std::optional<S>>> cases = {
      {"hf", S::HuggingFace},         {"  HF \n", S::HuggingFace},
      {"HuggingFace", S::HuggingFace}, {"huggingface.co", S::HuggingFace},
      {"hf-mirror", S::HfMirror},     {"HF-Mirror", S::HfMirror},
      {"hf-mirror.com", S::HfMirror}, {"hf_mirror", std::nullopt},
      {"ModelScope", S::ModelScope},  {"modelscope.cn", S::ModelScope},
      {"www.modelscope.cn", std::nullopt},
      {"", std::nullopt},             {"   ", std::nullopt},
      {"hf mirror", std::nullopt},    {"1", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_download_source(hosts, in), out) << in;
}

TEST_F(ModelHosts, ParseDownloadSourceFollowsTheHostSettings) {
  Hosts local = hosts;
  local.hf_mirror = "127.0.0.1:4443";
  EXPECT_EQ(parse_download_source(local, "127.0.0.1:4443"), DownloadSource::HfMirror);
  // The host name is compared with the setting, so the built-in one stops matching once it is
  // replaced; the short name below does not depend on it.
  EXPECT_EQ(parse_download_source(local, "hf-mirror.com"), std::nullopt);
  EXPECT_EQ(parse_download_source(local, "hf-mirror"), DownloadSource::HfMirror);
}

// Repeated addresses are reported once, and https ones come before http ones whatever their place
// in the text: "h then a" gives {a, h}. White space, quotes, backticks, ")", "|", "<" and ">" end
// an address, while its query is kept. The slash after the host is required and the match is
// case-sensitive.
TEST_F(ModelHosts, FindHfUrls) {
  using V = std::vector<std::string>;
  const std::string a = "https://huggingface.co/o/r/resolve/main/a.gguf";
  const std::string b = "https://huggingface.co/o/r/resolve/main/b.gguf";
  const std::string h = "http://huggingface.co/o/r/resolve/main/h.gguf";
  const std::vector<std::pair<std::string, V>> cases = {
      {"curl -L " + a + " -o a.gguf; curl " + a, {a}},
      {"Invoke-WebRequest \"" + a + "\" -OutFile x", {a}},
      {"(" + a + ")", {a}},
      {h + " then " + a, {a, h}},
      {"x," + a + "|" + b + "<" + a + ">", {a, b}},
      {"'" + a + "'`" + b + "`", {a, b}},
      {a + "\u3000next", {a}},        // ideographic space ends the address
      {a + "?download=true&x=1", {a + "?download=true&x=1"}},
      {"https://huggingface.co/", {"https://huggingface.co/"}},
      {"https://huggingface.co no slash", {}},
      {"https://hf-mirror.com/o/r/resolve/main/a", {}},
      {"HTTPS://HUGGINGFACE.CO/o/r", {}},
      {"", {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(find_hf_urls(hosts, in), out) << in;
}

}  // namespace
}  // namespace pxk::net
