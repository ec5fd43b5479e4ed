#include "core/deploy/quillox/config.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "core/paths.hpp"

namespace pxk::deploy::quillox {
namespace {

namespace fs = std::filesystem;

// A name of the service's provider that is always filtered, whatever the plan's `cloud` says.
constexpr std::string_view kRetiredProvider = "riduradariz";

bool names_provider(const nlohmann::json& entry, std::string_view provider) {
  const std::optional<std::string> name = json::text_member(entry, "name");
  return name && (*name == provider || *name == kRetiredProvider);
}

}  // namespace

std::optional<fs::path> write_config(const Config& configuration, const fs::path& install_dir,
                                     const Plan& plan, uint16_t port) {
  const fs::path file = install_dir / "config.json";

  nlohmann::json config = nlohmann::json::object();
  std::optional<std::string> unusable;  // the old text, when it is no JSON object
  std::error_code ec;
  // Only a file whose metadata can be read is read (in practice: one that exists).
  if (const auto st = fs::status(file, ec); !ec && fs::exists(st)) {
    // A failure to read names the file; text that is not UTF-8 keeps the reader's own text.
    std::string text = with_context("读取 " + path_text(file), [&] { return os::read_file(file); });
    if (!text::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    if (std::optional<nlohmann::json> old = json::try_read_value(text); old && old->is_object()) {
      config = std::move(*old);
    } else {
      unusable = std::move(text);
    }
  }

  for (const auto& [key, value] : plan.quillox.config) config[key] = value;
  config["port"] = port;
  config["host"] = "127.0.0.1";

  if (auto it = config.find("cloud_providers"); it != config.end() && it->is_array()) {
    const std::string provider = plan.cloud ? plan.cloud->provider : std::string();
    nlohmann::json kept = nlohmann::json::array();
    for (auto& entry : *it)
      if (!names_provider(entry, provider)) kept.push_back(std::move(entry));
    *it = std::move(kept);
  }

  const fs::path models =
      paths::ensure_folder(configuration, paths::quillox_models_dir(configuration));
  fs::path full = fs::absolute(models, ec);
  config["models_dir"] = path_text(ec ? models : full);

  std::optional<fs::path> kept_copy;
  if (unusable) kept_copy = os::keep_bad_copy(file, *unusable);
  os::write_atomic(file, json::pretty(config), {.user_only = true});
  return kept_copy;
}

}  // namespace pxk::deploy::quillox
