/*
 * Assembles the JSON description of this machine that goes along with Arena actions.
 * machine_profile joins three sources: the detected hardware, the plan's table of known GPUs and
 * the deployments in the saved state, with the helper functions each building one block. Readings
 * that are missing appear as null, and a state that cannot be loaded costs only the deployments.
 */
#include "core/arena/machine_profile.hpp"

#include <optional>
#include <string>

#include "common/text.hpp"
#include "core/deploy/register.hpp"
#include "core/step_shell.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;

// Writes null for a missing reading, so the key is present on every machine and the reader can
// tell unknown from zero. The explicit json(nullptr) gives both arms of the conditional the same
// type.
template <typename T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

json profile_gpu_entry(const hardware::GpuInfo& gpu, const Plan& plan,
                       const hardware::HardwareProfile& hardware) {
  // Missing ids become empty text, so the key always has its colon: "1A2B" and "3C4D" give
  // "1a2b:3c4d", and a GPU without either id gives ":".
  std::string key = gpu.vendor_id.value_or("");
  key.append(":").append(gpu.device_id.value_or(""));
  key = text::ascii_lower(key);
  const auto found = plan.gpu_ids.find(key);
  // A GPU that the plan does not list counts as having its own memory, and its gfx is null.
  const bool unified = found != plan.gpu_ids.end() && found->second.unified_memory;
  // With unified memory the GPU draws on system RAM, so memory_gb reports that instead: 128 GB of
  // RAM and 16 GB of GPU memory give memory_gb 128 and dedicated_memory_gb 16. Without it both
  // members carry the GPU's own figure.
  return {{"gfx", found != plan.gpu_ids.end() ? json(found->second.gfx) : json(nullptr)},
          {"name", gpu.name},
          {"pci_id", key},
          {"memory_gb", unified ? or_null(hardware.ram_gb) : or_null(gpu.memory_gb)},
          {"dedicated_memory_gb", or_null(gpu.memory_gb)},
          {"unified_memory", unified},
          {"driver_version", or_null(gpu.driver_version)},
          {"gtt_gb", or_null(gpu.gtt_gb)},
          {"pci_slot", or_null(gpu.pci_slot)},
          {"qrx_index", or_null(gpu.qrx_index)}};
}

// Starts from an explicit array so that a machine with no matching GPU yields an empty list, not
// null.
json collect_profile_gpus(const hardware::HardwareProfile& hardware, const Plan& plan) {
  json gpus = json::array();
  for (const hardware::GpuInfo& gpu : hardware.gpus) {
    // The vendor must match this spelling exactly; GPUs of other vendors are left out of the
    // profile.
    if (gpu.vendor == "Norvane") gpus.push_back(profile_gpu_entry(gpu, plan, hardware));
  }
  return gpus;
}

// The status comes from the saved record alone; no service is contacted, so "running" means only
// that the record does not mark the service as removed.
json profile_deployment_entry(const Deployment& deployment) {
  bool removed = false;
  if (deployment.record && deployment.record->is_object()) {
    const auto it = deployment.record->find("service_removed");
    // Only a boolean true counts: a missing key, the text "true" or the number 1 leaves the
    // deployment listed as running.
    removed = it != deployment.record->end() && it->is_boolean() && it->get<bool>();
  }
  return {{"framework", deployment.framework},
          {"label", or_null(deployment.label)},
          {"model", deployment.model},
          {"endpoint", deployment.base_url},
          {"status", removed ? "service removed, files kept" : "running"},
          {"footprint", deploy::footprint(deployment)}};
}

// The version stands in two members here, so both must change together. The executor is asked from
// step_shell at each call, while the other members are fixed.
json client_block() {
  return {{"mcp_client", "pexara-local-helper/0.3.0"},
          {"version", "0.3.0"},
          {"transport", "local-agent"},
          {"executor", step_shell::executor_name()},
          {"local_engines", json::array({"quillox-embeddable", "llamacpp-official"})}};
}

MachineProfile machine_profile(const Config& config, const hardware::HardwareProfile& hardware,
                               const Plan& plan) {
  json deployments = json::array();
  // The try covers the loop as well as the load, and the handler clears the list: if the third
  // deployment throws, the first two are dropped too, so the profile holds all deployments or
  // none.
  try {
    for (const Deployment& d : State::load(config).deployments) {
      deployments.push_back(profile_deployment_entry(d));
    }
  } catch (const std::exception&) {
    // An unreadable state.json only leaves the profile without deployments.
    deployments = json::array();
  }
  const hardware::HardwareProfile& h = hardware;
  // Nested braces whose elements are pairs beginning with a string become JSON objects, so a
  // member added here needs that same key and value form.
  return {{"hardware",
           {{"cpu",
             {{"name", or_null(h.cpu)},
              {"cores", or_null(h.cpu_cores)},
              {"threads", or_null(h.cpu_threads)}}},
            {"gpus", collect_profile_gpus(h, plan)},
            {"system_memory_gb", or_null(h.ram_gb)},
            {"free_memory_gb", or_null(h.ram_free_gb)},
            {"disk",
             {{"path", or_null(h.disk_path)},
              {"total_gb", or_null(h.disk_total_gb)},
              {"free_gb", or_null(h.disk_free_gb)}}}}},
          {"software",
           {{"os", h.os},
            {"kernel", or_null(h.kernel)},
            {"tessik", or_null(h.qrx_sdk)},
            {"mfq_access", or_null(h.mfq_access)},
            {"user_groups", or_null(h.user_groups)},
            {"docker", or_null(h.docker)},
            {"python", or_null(h.python)}}},
          {"deployments", std::move(deployments)},
          {"client", client_block()}};
}

}  // namespace pxk::arena
