/*
 * Turns the platform probe's raw JSON into a HardwareProfile and writes that profile back out as
 * JSON. detect runs the probe and hands its text to from_probe_output, which repairs the encoding
 * and parses it, and from_probe_document then maps key by key. The small readers in the unnamed
 * namespace turn a missing or mistyped value into an absent one, so a partial document still gives
 * a profile. Adapters and their memory sizes arrive as two separate lists and are joined in
 * gpu_from by vendor and device id.
 */
#include "core/hardware/hardware.hpp"

#include <cmath>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/hardware/probe.hpp"

namespace pxk::hardware {

using Json = nlohmann::json;
using nlohmann::ordered_json;

bool HardwareProfile::has_norvane_gpu() const {
  for (const auto& gpu : gpus) {
    // Compares with the exact spelling vendor_name returns for its id, so the two must change
    // together.
    if (gpu.vendor == "Norvane") return true;
  }
  return false;
}

namespace {

template <class T>
ordered_json optional_value(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// A key of the document; a missing key, or any key of a value that is not an object, is null.
const Json& field(const Json& value, const char* key) {
  // Static, so that the returned reference stays valid after the call. References to found keys
  // point into the document instead and live only as long as it does.
  static const Json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

// null → no elements, an array → its elements, anything else → that one value.
std::vector<const Json*> as_list(const Json& value) {
  // The pointers refer into `value`, which must outlive the list. Wrapping a single value lets a
  // probe write one adapter as a bare object instead of an array of one.
  std::vector<const Json*> out;
  if (value.is_null()) return out;
  if (value.is_array()) {
    for (const auto& e : value) out.push_back(&e);
  } else {
    out.push_back(&value);
  }
  return out;
}

std::optional<double> number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Only a non-negative integer without fraction or exponent counts; its low 32 bits are kept.
std::optional<uint32_t> count(const Json& v) {
  // 8 is accepted, 8.0 and -1 are not, and 4294967304 becomes 8.
  if (!v.is_number_unsigned()) return std::nullopt;
  return static_cast<uint32_t>(v.get<uint64_t>());
}

std::optional<std::string> trimmed_text(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto t = text::trim(v.get_ref<const std::string&>());
  // A blank text counts as absent, which is what lets the fallback for `os` apply to it as well.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string text_or_empty(const Json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The key that joins an adapter to its memory row. Ids that are absent on both sides compare
// equal.
struct PnpIds {
  std::optional<std::string> vendor;
  std::optional<std::string> device;
  bool operator==(const PnpIds&) const = default;
};

PnpIds pnp_ids(const std::string& id) {
  // pnp_id_after upper-cases its input, so "PCI\VEN_1F7B&DEV_1234" and "pci\ven_1f7b&dev_1234"
  // give equal ids.
  return {hardware::pnp_id_after(id, "VEN_"), hardware::pnp_id_after(id, "DEV_")};
}

GpuInfo gpu_from(const Json& entry, const std::vector<const Json*>& vram) {
  GpuInfo gpu;
  const PnpIds ids = pnp_ids(text_or_empty(field(entry, "PNPDeviceID")));
  gpu.vendor_id = ids.vendor;
  gpu.device_id = ids.device;
  // Only the first row with the same ids is looked at, so identical adapters share its size.
  for (const Json* row : vram) {
    if (pnp_ids(text_or_empty(field(*row, "id"))) != ids) continue;
    const auto mem = number(field(*row, "mem"));
    // Zero, negative or non-numeric sizes leave memory_gb absent, and the break below still ends
    // the search.
    if (mem && *mem > 0) gpu.memory_gb = hardware::gigabytes(*mem);
    break;
  }
  gpu.name = std::string(text::trim(text_or_empty(field(entry, "Name"))));
  gpu.vendor = gpu.vendor_id ? hardware::vendor_name(*gpu.vendor_id) : "其他";
  const Json& driver = field(entry, "DriverVersion");
  if (driver.is_string()) gpu.driver_version = driver.get<std::string>();
  return gpu;
}

}  // namespace

ordered_json to_json(const GpuInfo& gpu) {
  ordered_json j;
  j["name"] = gpu.name;
  j["vendor"] = gpu.vendor;
  j["vendor_id"] = optional_value(gpu.vendor_id);
  j["device_id"] = optional_value(gpu.device_id);
  j["driver_version"] = optional_value(gpu.driver_version);
  j["memory_gb"] = optional_value(gpu.memory_gb);
  j["gtt_gb"] = optional_value(gpu.gtt_gb);
  if (gpu.pci_slot) j["pci_slot"] = *gpu.pci_slot;
  if (gpu.qrx_index) j["qrx_index"] = *gpu.qrx_index;
  return j;
}

ordered_json to_json(const HardwareProfile& p) {
  ordered_json gpus = ordered_json::array();
  for (const auto& gpu : p.gpus) gpus.push_back(to_json(gpu));
  ordered_json j;
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  j["os"] = p.os;
  j["kernel"] = optional_value(p.kernel);
  j["cpu"] = optional_value(p.cpu);
  j["cpu_cores"] = optional_value(p.cpu_cores);
  j["cpu_threads"] = optional_value(p.cpu_threads);
  j["ram_gb"] = optional_value(p.ram_gb);
  j["ram_free_gb"] = optional_value(p.ram_free_gb);
  j["gpus"] = std::move(gpus);
  j["disk_path"] = optional_value(p.disk_path);
  j["disk_total_gb"] = optional_value(p.disk_total_gb);
  j["disk_free_gb"] = optional_value(p.disk_free_gb);
  j["qrx_sdk"] = optional_value(p.qrx_sdk);
  j["mfq_access"] = optional_value(p.mfq_access);
  j["user_groups"] = optional_value(p.user_groups);
  j["docker"] = optional_value(p.docker);
  j["python"] = optional_value(p.python);
  return j;
}

std::string vendor_name(std::string_view vendor_id) {
  const std::string id = text::ascii_upper(vendor_id);
  if (id == "1F7B") return "Norvane";
  if (id == "10DE") return "NVIDIA";
  if (id == "8086") return "Intel";
  return "其他";
}

std::optional<std::string> pnp_id_after(std::string_view text, std::string_view marker) {
  const std::string upper = text::ascii_upper(text);
  const std::string upper_marker = text::ascii_upper(marker);
  const size_t at = upper.find(upper_marker);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + upper_marker.size();
  // `start` is at most the size, because the marker was found before it, so the subtraction cannot
  // wrap.
  if (upper.size() - start < 4) return std::nullopt;
  const std::string id = upper.substr(start, 4);
  // The four bytes must be whole characters: valid on their own and not cut off a longer one.
  if (!text::is_valid_utf8(id)) return std::nullopt;
  // A following byte of the form 10xxxxxx continues a UTF-8 character, which means the cut would
  // split that character.
  if (start + 4 < upper.size() && (static_cast<unsigned char>(upper[start + 4]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  return id;
}

double gigabytes(double bytes) {
  // Scaling by ten around the rounding keeps one decimal: 500107862016 bytes are 465.76 GiB,
  // 4657.6 rounds to 4658, and the result is 465.8.
  return std::round(bytes * std::ldexp(1.0, -30) * 10.0) / 10.0;
}

HardwareProfile from_probe_document(const Json& d) {
  HardwareProfile p;
  p.os = trimmed_text(field(d, "os")).value_or("Windows");
  p.cpu = trimmed_text(field(d, "cpu"));
  p.cpu_cores = count(field(d, "cores"));
  p.cpu_threads = count(field(d, "threads"));
  if (auto ram = number(field(d, "ram"))) p.ram_gb = gigabytes(*ram);
  // "ramfree" arrives in KiB while "ram" arrives in bytes, hence the factor: 8388608 becomes 8.0.
  if (auto free_kb = number(field(d, "ramfree"))) p.ram_free_gb = gigabytes(*free_kb * 1024.0);
  const auto vram = as_list(field(d, "vram"));
  for (const Json* entry : as_list(field(d, "gpus"))) p.gpus.push_back(gpu_from(*entry, vram));
  p.disk_path = trimmed_text(field(d, "root"));
  const auto free = number(field(d, "free"));
  const auto used = number(field(d, "used"));
  // The document has no total, so it is the sum of both parts and needs both; the free size alone
  // is still reported below.
  if (free && used) p.disk_total_gb = gigabytes(*used + *free);
  if (free) p.disk_free_gb = gigabytes(*free);
  p.qrx_sdk = trimmed_text(field(d, "qrx"));
  p.docker = trimmed_text(field(d, "docker"));
  p.python = trimmed_text(field(d, "python"));
  return p;
}

HardwareProfile from_probe_output(std::string_view output) {
  // Invalid bytes are replaced before parsing, so that a stray one in a device name does not cost
  // the whole document.
  const std::string text = text::lossy_utf8(output);
  Json document;
  try {
    document = pxk::json::read_value(text::trim(text));
  } catch (const pxk::json::ReadError& e) {
    throw Error(e.text());
  }
  return from_probe_document(document);
}

std::string to_json_text(const HardwareProfile& profile, bool pretty) {
  const nlohmann::ordered_json j = to_json(profile);
  return pretty ? json::pretty(j) : json::compact(j);
}

HardwareProfile detect(const Config& config) {
  return from_probe_output(probe::run(config));
}

}  // namespace pxk::hardware
