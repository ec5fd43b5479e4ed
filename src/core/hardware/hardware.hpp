#pragma once
// The hardware profile of this PC: its records, the mapping from the probe's raw JSON document
// into them, and their JSON form. The probe itself (which runs the platform's tools) lives in
// probe.hpp; every platform produces the same raw document, so one mapping
// serves all of them.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"

namespace pxk::hardware {

// One display adapter, in the order the probe lists them.
struct GpuInfo {
  std::string name;
  std::string vendor;                    // hardware::vendor_name of vendor_id, "其他" without
  std::optional<std::string> vendor_id;  // four upper-case characters after "VEN_"
  std::optional<std::string> device_id;  // four upper-case characters after "DEV_"
  std::optional<std::string> driver_version;  // as the probe reported it, not trimmed
  std::optional<double> memory_gb;
  std::optional<double> gtt_gb;         // never filled by this probe
  std::optional<std::string> pci_slot;  // never filled; left out of the JSON when absent
  std::optional<uint32_t> qrx_index;    // never filled; left out of the JSON when absent
};

// What this PC offers for running a local model. Field order is the order of the JSON keys.
struct HardwareProfile {
  std::string os;                     // never empty: "Windows" when the probe gives none
  std::optional<std::string> kernel;  // never filled by this probe
  std::optional<std::string> cpu;
  std::optional<uint32_t> cpu_cores;
  std::optional<uint32_t> cpu_threads;
  std::optional<double> ram_gb;
  std::optional<double> ram_free_gb;
  std::vector<GpuInfo> gpus;
  std::optional<std::string> disk_path;
  std::optional<double> disk_total_gb;
  std::optional<double> disk_free_gb;
  std::optional<std::string> qrx_sdk;
  std::optional<bool> mfq_access;                       // never filled by this probe
  std::optional<std::vector<std::string>> user_groups;  // never filled by this probe
  std::optional<std::string> docker;
  std::optional<std::string> python;

  // True when at least one GPU's vendor is exactly "Norvane".
  bool has_norvane_gpu() const;
};

// JSON form, keys in declared order; absent values are null except a GPU's pci_slot and
// qrx_index, which are left out. Floats keep one decimal when whole (16.0).
nlohmann::ordered_json to_json(const GpuInfo& gpu);
nlohmann::ordered_json to_json(const HardwareProfile& profile);

// Probes this PC (one run of the platform probe) and maps its document. Blocks until the probe's
// tools have exited. Fails with the probe's own error when it cannot run or fails, and with the
// JSON reader's message (no context added) when its output is not exactly one JSON value.
HardwareProfile detect(const Config& config);

// The display name of a PCI vendor id, compared with its ASCII letters upper-cased:
// "1F7B" Norvane, "10DE" NVIDIA, "8086" Intel, anything else "其他".
std::string vendor_name(std::string_view vendor_id);

// The four characters after the first occurrence of `marker` ("VEN_" or "DEV_") in `text`, both
// compared upper-cased; nothing when the marker is missing or fewer than four whole characters
// follow it (a later occurrence is never tried).
std::optional<std::string> pnp_id_after(std::string_view text, std::string_view marker);

// Bytes to gibibytes with one decimal, halves away from zero: 16 GiB − 16 MiB → 16.0.
double gigabytes(double bytes);

// The profile described by a raw probe document. Never fails: missing keys, wrong types and
// documents that are not objects only leave fields absent or at their fallback.
HardwareProfile from_probe_document(const nlohmann::json& document);

// Reads the probe's standard output (white space around it ignored) as exactly one JSON value and
// maps it. Fails with the JSON reader's message.
HardwareProfile from_probe_output(std::string_view output);

// The JSON form as text: pretty with a two-space indent, or compact on one line. No final newline.
std::string to_json_text(const HardwareProfile& profile, bool pretty);

}  // namespace pxk::hardware
