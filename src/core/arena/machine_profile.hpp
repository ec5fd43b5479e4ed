#pragma once
// The machine profile: the description of this PC that travels with every action sent to Pexara
// Arena under "profile" (its GPUs of the maker, memory, disk and software, the local model
// services pxk set up, and the client the service is talking to). A free-form JSON object, keys
// in byte order; hardware and software values are the probe's, unconverted, null where it had
// none.

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/hardware/hardware.hpp"
#include "core/plan.hpp"
#include "core/state.hpp"

namespace pxk::arena {

using MachineProfile = nlohmann::json;

// {"client", "deployments", "hardware", "software"} from `hardware`, the plan's GPU table and
// state.json as it is now (a state.json that cannot be read or parsed gives no deployments).
// Never fails.
MachineProfile machine_profile(const Config& config, const hardware::HardwareProfile& hardware,
                               const Plan& plan);

// The entry of one GPU: its "pci_id" ("{vendor id}:{device id}", ASCII-lowercased, an absent id
// empty) looked up exactly in the plan's gpu_ids for "gfx" and "unified_memory"; "memory_gb" the
// PC's memory for a unified-memory GPU, else the GPU's own; "dedicated_memory_gb" always its own.
nlohmann::json profile_gpu_entry(const hardware::GpuInfo& gpu, const Plan& plan,
                                 const hardware::HardwareProfile& hardware);

// The entries of the GPUs whose vendor is exactly "Norvane", in probe order.
nlohmann::json collect_profile_gpus(const hardware::HardwareProfile& hardware, const Plan& plan);

// The entry of one deployment: framework, label, model, endpoint (its base_url), status
// ("service removed, files kept" when record.service_removed is JSON true, else "running") and
// its footprint (deploy::footprint).
nlohmann::json profile_deployment_entry(const Deployment& deployment);

// The fixed block naming this client; its executor is the platform's step shell
// (step_shell::executor_name).
nlohmann::json client_block();

}  // namespace pxk::arena
