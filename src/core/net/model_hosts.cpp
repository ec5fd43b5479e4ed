/*
 * Works on download addresses and digests purely as text, with no network access and no state kept
 * between calls. Host names come from the caller's Hosts, so no host is fixed here. find_hf_urls
 * cuts addresses out of free text; each one contains the host and slash that hf_to_modelscope_url
 * looks for, but the conversion also needs the org/repo/resolve/rev/file layout behind them. Input
 * that doesn't fit gives an empty optional or an empty list, not an error.
 */
#include "core/net/model_hosts.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace pxk::net {
namespace {

// True when the character starting at `i` is white space (Unicode White_Space).
bool white_space_at(std::string_view s, size_t i) {
  // Trimming shortens the rest of the text exactly when its first character is white space, so
  // multi-byte spaces are recognised without decoding them here.
  return text::trim_start(s.substr(i)).size() != s.size() - i;
}

bool ends_address(std::string_view s, size_t i) {
  static constexpr std::string_view kStops = "'\"`()<>;|,";
  return kStops.find(s[i]) != std::string_view::npos || white_space_at(s, i);
}

}  // namespace

std::string normalize_sha256(std::string_view digest) {
  std::string_view d = text::trim(digest);
  constexpr std::string_view kPrefix = "sha256:";
  while (d.starts_with(kPrefix)) d.remove_prefix(kPrefix.size());
  return text::ascii_lower(d);
}

std::optional<std::string> hf_to_modelscope_url(const Hosts& hosts, std::string_view url) {
  const std::string needle = hosts.hugging_face + "/";
  const size_t at = url.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view path = url.substr(at + needle.size());
  path = path.substr(0, path.find_first_of("?#"));

  std::vector<std::string_view> parts;
  // Stops after four slashes so that the file part may contain more: "o/r/resolve/main/sub/a.gguf"
  // gives "o", "r", "resolve", "main" and "sub/a.gguf". A path with fewer slashes ends up with
  // fewer than five parts and is refused below.
  while (parts.size() < 4) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) break;
    parts.push_back(path.substr(0, slash));
    path.remove_prefix(slash + 1);
  }
  parts.push_back(path);  // the file: everything after the fourth "/"
  if (parts.size() != 5) return std::nullopt;
  const auto org = parts[0], repo = parts[1], keyword = parts[2], file = parts[4];
  if (org.empty() || repo.empty() || file.empty() || keyword != "resolve") return std::nullopt;
  return "https://" + hosts.modelscope_files + "/models/" + std::string(org) + "/" +
         std::string(repo) + "/resolve/master/" + std::string(file);
}

std::optional<DownloadSource> parse_download_source(const Hosts& hosts, std::string_view choice) {
  const std::string c = text::ascii_lower(text::trim(choice));
  if (c.empty()) return std::nullopt;
  if (c == "hf" || c == "huggingface" || c == hosts.hugging_face) return DownloadSource::HuggingFace;
  if (c == "hf-mirror" || c == hosts.hf_mirror) return DownloadSource::HfMirror;
  if (c == "modelscope" || c == hosts.modelscope_files) return DownloadSource::ModelScope;
  return std::nullopt;
}

std::vector<std::string> find_hf_urls(const Hosts& hosts, std::string_view text) {
  std::vector<std::string> found;
  const std::string& host = hosts.hugging_face;
  for (std::string_view scheme : {"https://", "http://"}) {
    const std::string needle = std::string(scheme) + host + "/";
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string_view::npos) {
      size_t end = pos + needle.size();
      while (end < text.size() && !ends_address(text, end)) ++end;
      std::string url(text.substr(pos, end - pos));
      if (std::find(found.begin(), found.end(), url) == found.end()) found.push_back(std::move(url));
      // Resumes behind the whole address, so one of the same scheme nested in it, say in its
      // query, isn't listed separately.
      pos = end;
    }
  }
  return found;
}

}  // namespace pxk::net
