/*
 * Collects the raw hardware document on Linux from sysfs, procfs, os-release, the PCI id database
 * and the version output of two tools. document drives it: it starts the tool queries, reads the
 * files meanwhile, then waits for the tools and assembles the keys that
 * hardware::from_probe_document reads. The file roots, the search path and the tool runner come
 * from Sources, and the parsers work on text handed to them. A fact that cannot be read becomes
 * null or is left out instead of failing the probe. Sizes stay in the units that mapping expects:
 * bytes, except free memory in KiB.
 */
#include "core/hardware/linux_probe.hpp"

#include <algorithm>
#include <cstdio>
#include <future>
#include <set>
#include <sstream>
#include <system_error>

#include "common/os/fsutil.hpp"
#include "common/os/search_path.hpp"
#include "common/text.hpp"

namespace pxk::hardware::linux_probe {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A one-line sysfs attribute, trimmed.
std::optional<std::string> read_attribute(const fs::path& path) {
  auto text = os::try_read_file(path);
  if (!text) return std::nullopt;
  return std::string(text::trim(text::lossy_utf8(*text)));
}

// Decimal, or hexadecimal with or without "0x" when `base` is 16.
std::optional<uint64_t> parse_unsigned(std::string_view s, int base = 10) {
  if (base != 16) return text::parse_decimal(s, 0, UINT64_MAX);
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  // Both "0x1f7b" and "1f7b" give 8059; sysfs writes the prefix.
  return text::parse_hex(s);
}

// A sysfs id attribute ("0x1f7b") as four lower-case hexadecimal digits.
std::optional<std::string> pci_id(const fs::path& path, int digits = 4) {
  auto text = read_attribute(path);
  if (!text) return std::nullopt;
  auto v = parse_unsigned(*text, 16);
  if (!v) return std::nullopt;
  char buf[32];
  // `digits` is a minimum width: revision "0x1" with two digits becomes "01", and a larger value
  // is printed in full. The lower-case form matters, because pci_ids_name compares it byte for
  // byte with the database.
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(*v));
  return std::string(buf);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Blank lines stay in the result as empty strings; parse_cpuinfo needs them to tell where a
  // processor entry ends.
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// "key<tabs>: value" of /proc/cpuinfo.
bool key_value(const std::string& line, std::string& key, std::string& value) {
  // Splits at the first colon, so later colons stay in the value. Without a colon both outputs
  // keep their previous contents, and the caller must skip the line.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  key = std::string(text::trim(std::string_view(line).substr(0, colon)));
  value = std::string(text::trim(std::string_view(line).substr(colon + 1)));
  return true;
}

// A value of os-release: quotes removed and the shell escapes \" \\ \$ \` resolved.
std::string os_release_value(std::string_view raw) {
  raw = text::trim(raw);
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    const char quote = raw.front();
    raw = raw.substr(1, raw.size() - 2);
    // Between single quotes a shell takes backslashes literally, so nothing is resolved.
    if (quote == '\'') return std::string(raw);
  }
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Only a backslash before one of these four characters is dropped; before any other character,
    // or at the very end, it is kept.
    if (raw[i] == '\\' && i + 1 < raw.size() &&
        std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
      ++i;
    }
    out += raw[i];
  }
  return out;
}

std::optional<std::string> first_line(const std::optional<std::string>& output) {
  if (!output) return std::nullopt;
  const std::string text = text::lossy_utf8(*output);
  const std::string line = text.substr(0, text.find('\n'));
  const auto trimmed = text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

template <class T>
ordered_json value_or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Two parallel lists without a shared index: a reader matches a vram row to its adapter by the
// vendor and device ids inside both id texts.
struct Adapters {
  ordered_json gpus = ordered_json::array();
  ordered_json vram = ordered_json::array();
};

std::string upper(const std::string& s) {
  return text::ascii_upper(s);
}

// Three octal digits at `at` (a mountinfo escape such as \040).
bool is_octal(const std::string& s, size_t at) {
  // `at` may lie at or past the end when a backslash closes the text, so the length is checked
  // before any character is read.
  if (at + 3 > s.size()) return false;
  for (size_t i = at; i < at + 3; ++i) {
    if (s[i] < '0' || s[i] > '7') return false;
  }
  return true;
}

// Display controllers (PCI base class 0x03) in address order, in the adapter form of the script:
// a PNP device id with VEN_ and DEV_, a name, the driver module's version when the kernel exposes
// one; and a vram row for each adapter that reports its memory size.
Adapters adapters(const Sources& s) {
  Adapters out;
  std::vector<fs::path> devices;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; the list then holds
  // only what was read so far.
  for (fs::directory_iterator it(s.sys_root / "bus/pci/devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    devices.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes the adapter order the same on each
  // run.
  std::sort(devices.begin(), devices.end());
  std::optional<std::string> database;
  // Remembers a failed attempt too, so the database files are tried at most once, and only when a
  // display controller with both ids turns up.
  bool database_tried = false;
  for (const auto& dev : devices) {
    auto cls = read_attribute(dev / "class");
    auto cls_value = cls ? parse_unsigned(*cls, 16) : std::nullopt;
    // The class holds base class, subclass and interface in one byte each: 0x030000 and 0x030200
    // both shift to 0x03 and are kept, while 0x0c0330 shifts to 0x0c and is skipped.
    if (!cls_value || (*cls_value >> 16) != 0x03) continue;
    const auto vendor = pci_id(dev / "vendor");
    const auto device = pci_id(dev / "device");
    std::string pnp = "PCI";
    if (vendor) pnp += "\\VEN_" + upper(*vendor);
    if (device) pnp += "&DEV_" + upper(*device);
    const auto sub_vendor = pci_id(dev / "subsystem_vendor");
    const auto sub_device = pci_id(dev / "subsystem_device");
    // The device comes before the vendor in this part: subsystem vendor 1f7b and device 0e3a give
    // "SUBSYS_0E3A1F7B".
    if (sub_vendor && sub_device) pnp += "&SUBSYS_" + upper(*sub_device + *sub_vendor);
    if (auto rev = pci_id(dev / "revision", 2)) pnp += "&REV_" + upper(*rev);
    pnp += "\\" + dev.filename().string();

    std::optional<std::string> name;
    if (vendor && device) {
      if (!database_tried) {
        database_tried = true;
        for (const auto& p : s.pci_ids) {
          if ((database = os::try_read_file(p))) break;
        }
      }
      if (database) name = pci_ids_name(*database, *vendor, *device);
      // When the database is missing or does not list the device, the ids serve as the name, as in
      // "1F7B:1234".
      if (!name) name = upper(*vendor) + ":" + upper(*device);
    }

    std::optional<std::string> driver_version;
    std::error_code link_ec;
    // Only the last component of the link target is used, as the module's name, so a relative
    // target needs no resolving. A device without a bound driver has no link and gets a null
    // version.
    const fs::path driver = fs::read_symlink(dev / "driver", link_ec);
    if (!link_ec)
      driver_version = read_attribute(s.sys_root / "module" / driver.filename() / "version");

    ordered_json gpu;
    gpu["Name"] = text_or_null(name);
    gpu["PNPDeviceID"] = pnp;
    gpu["DriverVersion"] = text_or_null(driver_version);
    out.gpus.push_back(std::move(gpu));

    auto mem_text = read_attribute(dev / "mem_info_vram_total");
    auto mem = mem_text ? parse_unsigned(*mem_text) : std::nullopt;
    if (mem) {
      std::string id = "pci";
      // Built from the same ids as the PNP text above. The lower case does no harm, because the
      // mapping upper-cases both before it compares them.
      if (vendor) id += "\\ven_" + *vendor;
      if (device) id += "&dev_" + *device;
      out.vram.push_back(ordered_json{{"id", id}, {"mem", *mem}});
    }
  }
  return out;
}

struct Disk {
  std::optional<std::string> root;
  std::optional<uint64_t> free, used;
};

// Returns what was found up to the first failure, so the sizes can be present without a mount
// point, but not the other way round.
Disk disk(const Sources& s) {
  Disk out;
  if (s.disk_folder.empty()) return out;
  std::error_code ec;
  // The search for an existing ancestor climbs parent by parent and needs an absolute path to end
  // at the root.
  fs::path folder = fs::absolute(s.disk_folder, ec);
  if (ec) return out;
  // The data home need not exist yet: its nearest existing ancestor is on the same filesystem.
  while (!fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
  // Links must be resolved before the comparison with mountinfo, or a linked folder would be
  // assigned to the file system holding the link.
  folder = fs::canonical(folder, ec);
  if (ec) return out;
  const auto space = fs::space(folder, ec);
  if (ec) return out;
  out.free = space.available;
  // Space that ordinary users cannot get counts as used, so free and used add up to the capacity:
  // of 100 GB with 5 GB available, 95 GB are used. The comparison keeps the unsigned subtraction
  // from wrapping.
  out.used = space.capacity >= space.available ? space.capacity - space.available : 0;
  if (auto mountinfo = os::try_read_file(s.proc_root / "self/mountinfo")) {
    out.root = mount_point(*mountinfo, folder.string());
  }
  return out;
}

}  // namespace

CpuFacts parse_cpuinfo(const std::string& cpuinfo) {
  CpuFacts facts;
  // The first processor entry names the package; fallbacks count the entries of that package.
  std::optional<std::string> first_package;
  // Stays true until the first entry ends; the name and the kernel's own counts are taken only
  // while it is.
  bool in_first = true;
  uint64_t package_threads = 0;
  std::set<std::string> package_cores;
  std::string physical_id, core_id;
  bool entry_seen = false;
  // Closes the current entry at a blank line or at the end of the text. With two packages of four
  // entries each and core ids 0, 0, 1, 1, only the first package is counted: four threads and two
  // distinct cores. Without any "physical id" line all ids are empty and equal, so all entries
  // count as one package.
  auto end_entry = [&] {
    if (!entry_seen) return;
    if (!first_package) first_package = physical_id;
    if (physical_id == *first_package) {
      ++package_threads;
      if (!core_id.empty()) package_cores.insert(core_id);
    }
    // Clearing the flag makes further blank lines harmless; clearing the ids below keeps them from
    // leaking into an entry that lacks them.
    entry_seen = false;
    in_first = false;
    physical_id.clear();
    core_id.clear();
  };
  std::string key, value;
  for (const auto& line : lines_of(cpuinfo)) {
    if (text::is_blank(text::lossy_utf8(line))) {
      end_entry();
      continue;
    }
    if (!key_value(text::lossy_utf8(line), key, value)) continue;
    entry_seen = true;
    if (key == "physical id") physical_id = value;
    if (key == "core id") core_id = value;
    // Later entries contribute only their ids, which the fallback counts need.
    if (!in_first) continue;
    if (key == "model name" && !value.empty()) facts.name = value;
    if (key == "cpu cores") facts.cores = parse_unsigned(value);
    if (key == "siblings") facts.threads = parse_unsigned(value);
  }
  // The last entry may end without a blank line after it.
  end_entry();
  // The counted values only stand in for "siblings" and "cpu cores" when the first entry has no
  // usable ones.
  if (!facts.threads && package_threads > 0) facts.threads = package_threads;
  if (!facts.cores && !package_cores.empty()) facts.cores = package_cores.size();
  return facts;
}

std::optional<uint64_t> meminfo_kb(const std::string& meminfo, const std::string& key) {
  for (const auto& line : lines_of(meminfo)) {
    // The colon belongs to the match, so a key that is only the beginning of a longer name does
    // not match.
    if (!line.starts_with(key + ":")) continue;
    std::string_view rest = text::trim(std::string_view(line).substr(key.size() + 1));
    const size_t space = rest.find(' ');
    // "MemTotal:  16384000 kB" gives 16384000. Without a unit `space` is npos and the whole rest
    // is parsed.
    return parse_unsigned(rest.substr(0, space));
  }
  return std::nullopt;
}

std::optional<std::string> os_release_name(const std::string& os_release) {
  std::optional<std::string> pretty, name, version;
  for (const auto& raw : lines_of(text::lossy_utf8(os_release))) {
    const size_t eq = raw.find('=');
    if (eq == std::string::npos) continue;
    const std::string key(text::trim(std::string_view(raw).substr(0, eq)));
    const std::string value = os_release_value(std::string_view(raw).substr(eq + 1));
    // A later assignment of the same key replaces an earlier one, as it would in a shell.
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
    if (key == "VERSION_ID") version = value;
  }
  // A blank PRETTY_NAME counts as missing; then NAME "Example" and VERSION_ID "12" join to
  // "Example 12".
  if (pretty && !text::is_blank(*pretty)) return pretty;
  if (!name) return std::nullopt;
  std::string joined = *name;
  if (version) joined += " " + *version;
  return std::string(text::trim(joined));
}

// One pass in two phases: find the vendor's line, then look only through the indented lines below
// it. Both ids must be four lower-case hexadecimal digits, as pci_id formats them. A known vendor
// with an unlisted device gives nothing, and the caller then falls back to the ids.
std::optional<std::string> pci_ids_name(const std::string& database, const std::string& vendor,
                                        const std::string& device) {
  std::optional<std::string> vendor_name;
  size_t pos = 0;
  while (pos < database.size()) {
    size_t end = database.find('\n', pos);
    if (end == std::string::npos) end = database.size();
    std::string_view line(database.data() + pos, end - pos);
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (!vendor_name) {
      // Vendor lines: "1f7b  Name". The device classes at the end start with "C ".
      if (line.starts_with("C ")) return std::nullopt;
      if (line.size() > 6 && line.substr(0, 4) == vendor && line.substr(4, 2) == "  ") {
        vendor_name = std::string(text::trim(line.substr(6)));
      }
      continue;
    }
    if (line.front() != '\t') return std::nullopt;  // the next vendor: device not listed
    // A device line is a tab, four digits, two spaces and the name from index 7 on. A second tab
    // marks a subsystem line, which is passed over.
    if (line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == device &&
        line.substr(5, 2) == "  ") {
      return text::lossy_utf8(*vendor_name + " " + std::string(text::trim(line.substr(7))));
    }
  }
  return std::nullopt;
}

// Picks the longest mount point that contains `path`, which must be absolute with its links
// resolved. For "/home/a/b" and the mounts "/" and "/home" the result is "/home".
std::optional<std::string> mount_point(const std::string& mountinfo, const std::string& path) {
  std::optional<std::string> best;
  for (const auto& line : lines_of(mountinfo)) {
    // Fields: id parent major:minor root mount-point …; octal escapes such as \040 for a space.
    std::istringstream fields(line);
    std::string id, parent, devno, root, escaped;
    if (!(fields >> id >> parent >> devno >> root >> escaped)) continue;
    std::string mount;
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && is_octal(escaped, i + 1)) {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
        mount += static_cast<char>((escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 +
                                   (escaped[i + 3] - '0'));
        // Skips the three digits; the loop's own increment moves past the backslash.
        i += 3;
        continue;
      }
      mount += escaped[i];
    }
    // The character after the mount point must be a slash, otherwise "/home" would also claim
    // "/homework".
    const bool inside =
        mount == "/" || path == mount ||
        (path.starts_with(mount) && path.size() > mount.size() && path[mount.size()] == '/');
    // On equal length the later line wins, because a file system mounted later on the same point
    // hides the earlier one.
    if (inside && (!best || mount.size() >= best->size())) best = mount;
  }
  return best;
}

std::string docker_version(const std::string& output) {
  const std::string_view prefix = "Docker version ";
  if (!output.starts_with(prefix)) return output;
  const size_t end = output.find(',', prefix.size());
  // "Docker version 27.1.1, build abc" gives "27.1.1". Without a comma `end` is npos, the length
  // becomes huge and substr stops at the end of the text.
  const std::string version = output.substr(prefix.size(), end - prefix.size());
  return version.empty() ? output : version;
}

std::optional<std::string> python_version(const std::string& output) {
  std::string v = output;
  if (v.starts_with("Python ")) v = v.substr(7);
  // Rejects text that is no version, such as a message the tool printed instead; "Python 3.12.4"
  // passes as "3.12.4".
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  return v;
}

std::optional<std::string> qrx_folder_name(const std::string& qrx_path) {
  std::string p = qrx_path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const size_t slash = p.find_last_of("/\\");
  std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
  // "/opt/sdk-1.2/" gives "sdk-1.2"; a path made only of separators leaves nothing.
  if (leaf.empty()) return std::nullopt;
  return text::lossy_utf8(leaf);
}

ordered_json document(const Sources& s) {
  // The two version queries are the slow part: they run beside the file reads.
  auto query = [&s](std::vector<std::string> names) -> std::future<std::optional<std::string>> {
    // The deferred future keeps the get calls below valid when there is no tool runner; it starts
    // no thread.
    if (!s.run_tool)
      return std::async(std::launch::deferred, [] { return std::optional<std::string>(); });
    // Both queries may call run_tool at the same time, so it must allow concurrent calls. The
    // tasks refer to `s`, which is sound because a future from std::async waits for its task
    // before it is destroyed, even when an exception leaves this function.
    return std::async(std::launch::async, [&s, names = std::move(names)] {
      for (const auto& name : names) {
        if (auto program = os::find_on_search_path(s.search_path, name)) {
          // The first name found on the search path decides: "python" is not tried when "python3"
          // exists but prints nothing.
          return first_line(s.run_tool(*program, {"--version"}));
        }
      }
      return std::optional<std::string>();
    });
  };
  auto docker = query({"docker"});
  auto python = query({"python3", "python"});

  const Adapters found = adapters(s);
  const CpuFacts cpu = parse_cpuinfo(os::try_read_file(s.proc_root / "cpuinfo").value_or(""));
  const std::string meminfo = os::try_read_file(s.proc_root / "meminfo").value_or("");
  const auto total_kb = meminfo_kb(meminfo, "MemTotal");
  auto available_kb = meminfo_kb(meminfo, "MemAvailable");
  // MemFree leaves out memory the kernel could reclaim, so this fallback reports less than
  // MemAvailable would.
  if (!available_kb) available_kb = meminfo_kb(meminfo, "MemFree");
  std::optional<std::string> os;
  if (auto release = os::try_read_file(s.etc_root / "os-release")) os = os_release_name(*release);
  // Must be set here, because the mapping fills a missing name with "Windows".
  if (!os) os = "Linux";
  const Disk d = disk(s);
  const auto qrx = s.qrx_path ? qrx_folder_name(*s.qrx_path) : std::nullopt;

  // Waits for the tool to end and rethrows anything its task threw.
  const auto docker_line = docker.get();
  const auto python_line = python.get();

  ordered_json doc;
  doc["gpus"] = found.gpus;
  doc["cpu"] = text_or_null(cpu.name);
  doc["cores"] = value_or_null(cpu.cores);
  doc["threads"] = value_or_null(cpu.threads);
  // Converted to bytes here, unlike "ramfree" below, which stays in KiB: 16384000 kB become
  // 16777216000 bytes, shown later as 15.6.
  doc["ram"] = total_kb ? ordered_json(*total_kb * 1024) : ordered_json(nullptr);
  doc["ramfree"] = value_or_null(available_kb);
  doc["os"] = *os;
  doc["vram"] = found.vram;
  doc["root"] = text_or_null(d.root);
  doc["free"] = value_or_null(d.free);
  doc["used"] = value_or_null(d.used);
  doc["qrx"] = text_or_null(qrx);
  doc["docker"] = docker_line ? ordered_json(docker_version(*docker_line)) : ordered_json(nullptr);
  doc["python"] = text_or_null(python_line ? python_version(*python_line) : std::nullopt);
  return doc;
}

}  // namespace pxk::hardware::linux_probe
