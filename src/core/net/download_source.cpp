/*
 * Decides whether a command that downloads from Hugging Face needs another source, and rewrites it
 * for the chosen one. source_choice_needed reports the reachability of the hosts when the main one
 * is down; rewrite_for_source swaps the host for the mirror, or maps URL by URL for ModelScope.
 * modelscope_file_exists checks a single URL with a HEAD request.
 */
#include "core/net/download_source.hpp"

#include <chrono>

#include "common/error.hpp"
#include "common/text.hpp"
#include "core/net/http_client.hpp"
#include "core/net/http_status.hpp"

namespace pxk::net {
namespace {

inline constexpr std::chrono::seconds kModelScopeCheckLimit{15};

// A host that the probe did not report counts as unreachable.
bool reachable(const MirrorReachability& result, const std::string& host) {
  const auto it = result.find(host);
  return it != result.end() && it->second;
}

}  // namespace

std::optional<std::vector<HostReach>> source_choice_needed(const Hosts& hosts,
                                                           std::string_view command,
                                                           const MirrorProbe& probe) {
  if (command.find(hosts.hugging_face) == std::string_view::npos) return std::nullopt;
  MirrorReachability result;
  try {
    result = probe();
  } catch (const std::exception&) {
    // A probe that failed as a whole reports nothing, so nothing asks for a choice.
  }
  const auto hf = result.find(hosts.hugging_face);
  // Only a main host that was probed and found down asks for a choice; a missing entry, as after a
  // failed probe, does not.
  if (hf == result.end() || hf->second) return std::nullopt;
  return std::vector<HostReach>{
      {hosts.hugging_face, false},
      {hosts.hf_mirror, reachable(result, hosts.hf_mirror)},
      {hosts.modelscope_files, reachable(result, hosts.modelscope_files)}};
}

SourceRewrite rewrite_for_source(const Hosts& hosts, const std::string& command,
                                 std::optional<DownloadSource> source, const FileProbe& exists) {
  const DownloadSource chosen = source.value_or(DownloadSource::HuggingFace);
  if (chosen == DownloadSource::HuggingFace ||
      command.find(hosts.hugging_face) == std::string::npos) {
    return {command, {}, std::nullopt};
  }
  if (chosen == DownloadSource::HfMirror) {
    // HF_ENDPOINT covers tools that build their Hugging Face URLs themselves, which the text
    // replacement below cannot reach.
    SourceRewrite out{command, {{"HF_ENDPOINT", "https://" + hosts.hf_mirror}}, {}};
    text::replace_all(out.command, "://" + hosts.hugging_face + "/", "://" + hosts.hf_mirror + "/");
    std::string note = "按您的选择，改用 ";
    note.append(hosts.hf_mirror).append(" 下载");
    out.note = std::move(note);
    return out;
  }
  std::string rewritten = command;
  size_t replaced = 0;
  for (const std::string& url : find_hf_urls(hosts, command)) {
    const std::optional<std::string> mapped = hf_to_modelscope_url(hosts, url);
    // A URL without a mapping or without a file at ModelScope stays as it is, so one command may
    // end up using both sources.
    if (!mapped || !exists(*mapped)) continue;
    text::replace_all(rewritten, url, *mapped);
    ++replaced;
  }
  if (replaced == 0) return {command, {}, "魔搭上没找到同名文件，按原地址执行"};
  std::string note = "按您的选择，改用魔搭（";
  note.append(hosts.modelscope_files).append("）下载");
  return {std::move(rewritten), {}, std::move(note)};
}

bool modelscope_file_exists(const Context& context, const std::string& url) {
  try {
    ClientOptions options;
    options.proxy = ProxyMode::None;
    options.total_timeout = kModelScopeCheckLimit;
    options.keep_connections = false;
    options.settings = context.config().net;
    const HttpClient client(options);
    Request request;
    request.method = "HEAD";
    request.url = url;
    request.stop = context.stop();
    return is_success(client.send(std::move(request)).status);
  } catch (const std::exception&) {
    // Any standard exception, whether from building the client or from the request, counts as a
    // missing file.
    return false;
  }
}

}  // namespace pxk::net
