#pragma once
// What pxk knows about the three hosts model files come from (the Hugging Face host, its community
// mirror, the ModelScope file host; see core/hosts.hpp) and about the digests the plan gives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hosts.hpp"

namespace pxk::net {

enum class DownloadSource { HuggingFace, HfMirror, ModelScope };

// A plan digest in the form compared with a computed one: trimmed, every leading lower-case
// "sha256:" removed, ASCII letters lowered. ("SHA256:" is only lowered, so it never matches.)
std::string normalize_sha256(std::string_view digest);

// The ModelScope address of a Hugging Face file address "…<hf host>/org/repo/resolve/rev/file…":
// "https://<modelscope host>/models/org/repo/resolve/master/file" (query and fragment dropped,
// the revision always "master"). None when the address has no such form.
std::optional<std::string> hf_to_modelscope_url(const Hosts& hosts, std::string_view url);

// The user's choice of source: "hf", "huggingface", "hf-mirror", "modelscope" or one of the host
// names, in any ASCII case and with surrounding white space. None for anything else.
std::optional<DownloadSource> parse_download_source(const Hosts& hosts, std::string_view choice);

// The Hugging Face addresses in `text` ("https://<hf host>/…" first, in order of appearance, then
// "http://<hf host>/…"), each ending before white space or one of ' " ` ( ) < > ; | ,
// Duplicates are listed once.
std::vector<std::string> find_hf_urls(const Hosts& hosts, std::string_view text);

}  // namespace pxk::net
