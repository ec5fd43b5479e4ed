#pragma once
// The Linux hardware probe: builds the same raw probe document that the Windows PowerShell script
// prints, from the system's own sources (PCI devices in sysfs, /proc/cpuinfo, /proc/meminfo,
// /etc/os-release, the filesystem of the data home, QRX_PATH, docker and python versions). The
// roots are injectable so that tests run it on a fixture tree. Portable code; used on Linux.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pxk::hardware::linux_probe {

// Runs `program` with `args`; its standard output on exit status 0, nothing otherwise (missing,
// failed to start, failed). Called from two threads at once.
using ToolRunner = std::function<std::optional<std::string>(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args)>;

struct Sources {
  std::filesystem::path sys_root = "/sys";
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path etc_root = "/etc";
  // PCI id databases tried in order for adapter names; the ids stand in without one.
  std::vector<std::filesystem::path> pci_ids = {"/usr/share/misc/pci.ids",
                                                "/usr/share/hwdata/pci.ids"};
  // The folder whose filesystem gives root, free and used (the data home; need not exist yet).
  std::filesystem::path disk_folder;
  std::optional<std::string> qrx_path;  // the value of QRX_PATH, when set
  std::string search_path;              // the PATH in which docker and python are looked up
  ToolRunner run_tool;                  // empty: no tool versions
};

// The raw probe document built from `sources`, keys in the script's order. A fact that cannot be
// read is null; this never fails.
nlohmann::ordered_json document(const Sources& sources);

// ---- parsers of the sources' texts ----

struct CpuFacts {
  std::optional<std::string> name;
  std::optional<uint64_t> cores;    // of the first processor package
  std::optional<uint64_t> threads;  // of the first processor package
};
CpuFacts parse_cpuinfo(const std::string& cpuinfo);

// A value of /proc/meminfo in kilobytes ("MemTotal"), when present.
std::optional<uint64_t> meminfo_kb(const std::string& meminfo, const std::string& key);

// PRETTY_NAME of os-release, else NAME and VERSION_ID joined by one space.
std::optional<std::string> os_release_name(const std::string& os_release);

// "<vendor> <device>" from a PCI id database; nothing when either is unknown. `vendor` and
// `device` are four lower-case hexadecimal digits.
std::optional<std::string> pci_ids_name(const std::string& database, const std::string& vendor,
                                        const std::string& device);

// The mount point holding `path` according to a mountinfo text (the longest matching one).
std::optional<std::string> mount_point(const std::string& mountinfo, const std::string& path);

// The version part of `docker --version` ("Docker version 28.2.2, build x" → "28.2.2"); other
// text unchanged.
std::string docker_version(const std::string& output);

// The version part of `python --version` ("Python 3.11.7" → "3.11.7"); nothing when it does not
// start with a digit.
std::optional<std::string> python_version(const std::string& output);

// The last folder name of QRX_PATH with trailing separators cut; nothing for an empty result.
std::optional<std::string> qrx_folder_name(const std::string& qrx_path);

}  // namespace pxk::hardware::linux_probe
