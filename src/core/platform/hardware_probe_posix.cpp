// The POSIX hardware probe: the Linux probe document of this machine.

#include <cstdlib>

#include "core/hardware_linux.hpp"
#include "core/platform/hardware_probe.hpp"
#include "core/platform/process.hpp"
#include "common/error.hpp"

namespace pxk::hardware::probe {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// STOPGAP until the data home lands.
std::filesystem::path data_home() {
  if (const char* home = std::getenv("PXK_HOME")) return home;
  return std::filesystem::temp_directory_path() / "PexaraLocalHelper";
}

}  // namespace

std::string run() {
  linux_probe::Sources sources;
  sources.disk_folder = data_home();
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
