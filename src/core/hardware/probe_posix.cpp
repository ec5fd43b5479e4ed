// The POSIX hardware probe: the Linux probe document of this machine.

#include <cstdlib>

#include "common/error.hpp"
#include "common/process/process.hpp"
#include "core/hardware/linux_probe.hpp"
#include "core/hardware/probe.hpp"
#include "core/paths.hpp"

namespace pxk::hardware::probe {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string run() {
  linux_probe::Sources sources;
  // The filesystem that holds the data home (an empty home means the working folder).
  const std::filesystem::path home = paths::home_dir();
  sources.disk_folder = home.empty() ? std::filesystem::path(".") : home;
  if (const char* qrx = std::getenv("QRX_PATH"); qrx && *qrx) sources.qrx_path = qrx;
  sources.search_path = env("PATH");
  sources.run_tool = [](const std::filesystem::path& program,
                        const std::vector<std::string>& args) -> std::optional<std::string> {
    try {
      return process::run_hidden(program.string(), args);
    } catch (const Error&) {
      return std::nullopt;  // a tool that fails to answer counts as missing
    }
  };
  return linux_probe::document(sources).dump(-1, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pxk::hardware::probe
