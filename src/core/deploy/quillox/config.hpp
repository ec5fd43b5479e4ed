#pragma once
// The Quillox server's settings file, `config.json` in its install folder, which the server reads
// when it starts.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/context.hpp"
#include "core/plan.hpp"

namespace pxk::deploy::quillox {

// Rewrites <install_dir>/config.json for a server about to start on `port`. Every key already in
// the file is kept; then the `config` entries of the plan's `quillox` are copied in, `port` is set,
// `host` is set to "127.0.0.1" (the server answers without any login, so it must never listen on
// the network, whatever a plan says), entries naming the plan's online service (or
// "riduradariz") are dropped from a `cloud_providers` array, the Quillox model folder is created
// and named as `models_dir` (paths::ensure_folder). The file is written pretty-printed with
// two-space indent, keys in byte order, no final line feed, atomically and user-only.
//
// A missing file starts from an empty object. A file that cannot be read, or is not valid UTF-8,
// fails with the system's error and is left alone. A file that is no JSON object is first kept
// beside it (os::keep_bad_copy: config.json.bad, never replacing an older copy), then replaced; the
// copy's path is returned so that the caller can tell the user. Any failure leaves config.json as
// it was (the model folder may already exist).
std::optional<std::filesystem::path> write_config(const Config& config,
                                                  const std::filesystem::path& install_dir,
                                                  const Plan& plan, uint16_t port);

}  // namespace pxk::deploy::quillox
