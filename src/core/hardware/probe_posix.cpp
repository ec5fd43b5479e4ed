// The POSIX hardware probe: the Linux probe document of this machine.

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/process/process.hpp"
#include "core/hardware/linux_probe.hpp"
#include "core/hardware/probe.hpp"
#include "core/paths.hpp"

namespace pxk::hardware::probe {

std::string run(const Config& config) {
  linux_probe::Sources sources;
  // The filesystem that holds the data home (an empty home means the working folder).
  const std::filesystem::path& home = paths::home_dir(config);
  sources.disk_folder = home.empty() ? std::filesystem::path(".") : home;
  sources.qrx_path = config.qrx_path;
  sources.search_path = config.tool_search_path;
  sources.run_tool = [](const std::filesystem::path& program,
                        const std::vector<std::string>& args) -> std::optional<std::string> {
    try {
      return process::run_hidden(program.string(), args);
    } catch (const Error&) {
      return std::nullopt;  // a tool that fails to answer counts as missing
    }
  };
  return json::compact(linux_probe::document(sources));
}

}  // namespace pxk::hardware::probe
