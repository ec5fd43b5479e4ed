/*
 * Checks the JSON document that machine_profile builds from a config, a hardware reading and a
 * plan, and the GPU list that collect_profile_gpus gives by itself. The fixture fills one hardware
 * reading and one plan; the tests change the hardware and then compare parts of the result.
 * Deployments take another path: they are read from state.json under the config's home folder, so
 * a test has to save a State there before it asks for the profile.
 */
#include "core/arena/machine_profile.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.hpp"
#include "core/step_shell.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;

hardware::GpuInfo gpu(std::string vendor, std::optional<std::string> vendor_id,
                      std::optional<std::string> device_id, std::optional<double> memory) {
  hardware::GpuInfo g;
  // Reads vendor before the next line moves it away; in the other order the name would come from a
  // moved-from string.
  g.name = vendor + " GPU";
  g.vendor = std::move(vendor);
  g.vendor_id = std::move(vendor_id);
  g.device_id = std::move(device_id);
  g.memory_gb = memory;
  return g;
}

class MachineProfileTest : public ::testing::Test {
 protected:
  MachineProfileTest() : config(testing::test_config(dir.path() / "home")) {
    // Two keys that differ in letter case alone carry different values, so the gfx text in the
    // result shows which spelling the lookup used.
    plan.gpu_ids["1f7b:12ab"] = GpuId{"gfx-lower", true, ""};
    plan.gpu_ids["1F7B:12AB"] = GpuId{"gfx-upper", false, ""};
    plan.gpu_ids["1f7b:0002"] = GpuId{"gfx-own", false, ""};
    hw.os = "Linux";
    hw.ram_gb = 64.0;
    hw.cpu = "CPU";
    hw.cpu_cores = 8;
  }
  // Declared before config because members are initialised in declaration order, and config's home
  // is a path inside this folder.
  testing::TempDir dir;
  Config config;
  Plan plan;
  hardware::HardwareProfile hw;
};

TEST_F(MachineProfileTest, GpuEntriesOfTheMakersGpusOnly) {
  hw.gpus = {gpu("NVIDIA", "10DE", "2204", 24.0), gpu("Norvane", "1F7B", "12AB", 0.5),
             gpu("Norvane", std::nullopt, std::nullopt, std::nullopt),
             gpu("Norvane", "1F7B", "0002", 16.0)};
  const json gpus = machine_profile(config, hw, plan)["hardware"]["gpus"];
  ASSERT_EQ(gpus.size(), 3u) << "the other vendor's GPU is left out";
  // The ids come in as 1F7B and 12AB and leave as 1f7b:12ab, which finds gfx-lower. That entry is
  // marked unified, so memory_gb is the 64.0 of system RAM, and the GPU's own 0.5 goes to
  // dedicated_memory_gb.
  EXPECT_EQ(gpus[0], (json{{"gfx", "gfx-lower"},
                           {"name", "Norvane GPU"},
                           {"pci_id", "1f7b:12ab"},
                           {"memory_gb", 64.0},
                           {"dedicated_memory_gb", 0.5},
                           {"unified_memory", true},
                           {"driver_version", nullptr},
                           {"gtt_gb", nullptr},
                           {"pci_slot", nullptr},
                           {"qrx_index", nullptr}}));
  // With both ids absent the joined id is a bare colon. It matches no plan entry, so gfx is null
  // and unified falls back to false, yet the GPU stays in the list.
  EXPECT_EQ(gpus[1]["pci_id"], ":");
  EXPECT_EQ(gpus[1]["gfx"], nullptr);
  EXPECT_EQ(gpus[1]["unified_memory"], false);
  EXPECT_EQ(gpus[1]["memory_gb"], nullptr);
  EXPECT_EQ(gpus[2]["gfx"], "gfx-own");
  EXPECT_EQ(gpus[2]["memory_gb"], 16.0);

  // A unified GPU without a RAM figure reports null and does not fall back to its own 0.5.
  hw.ram_gb.reset();
  EXPECT_EQ(collect_profile_gpus(hw, plan)[0]["memory_gb"], nullptr) << "unified, no RAM figure";
  hw.gpus = {gpu("NVIDIA", "10DE", "2204", 24.0)};
  EXPECT_EQ(machine_profile(config, hw, plan)["hardware"]["gpus"], json::array());
}

TEST_F(MachineProfileTest, HardwareSoftwareAndTheFixedClientBlock) {
  hw.docker = "Docker 24";
  const json profile = machine_profile(config, hw, plan);
  // Unknown values stay in the document as null keys, so a reader can count on the same shape for
  // each machine.
  EXPECT_EQ(profile["hardware"]["cpu"],
            (json{{"name", "CPU"}, {"cores", 8}, {"threads", nullptr}}));
  EXPECT_EQ(profile["hardware"]["disk"],
            (json{{"path", nullptr}, {"total_gb", nullptr}, {"free_gb", nullptr}}));
  EXPECT_EQ(profile["hardware"]["system_memory_gb"], 64.0);
  EXPECT_EQ(profile["software"], (json{{"os", "Linux"},
                                       {"kernel", nullptr},
                                       {"tessik", nullptr},
                                       {"mfq_access", nullptr},
                                       {"user_groups", nullptr},
                                       {"docker", "Docker 24"},
                                       {"python", nullptr}}));
  EXPECT_EQ(profile["client"],
            (json{{"mcp_client", "pexara-local-helper/0.3.0"},
                  {"version", "0.3.0"},
                  {"transport", "local-agent"},
                  {"executor", step_shell::executor_name()},
                  {"local_engines", {"quillox-embeddable", "llamacpp-official"}}}));
  EXPECT_EQ(profile["deployments"], json::array()) << "no state.json";
}

TEST_F(MachineProfileTest, DeploymentEntriesFromStateJson) {
  const auto entry = [](std::string framework, std::optional<json> record) {
    Deployment d;
    d.framework = std::move(framework);
    d.model = "m";
    d.base_url = "http://127.0.0.1:8080/v1";
    d.record = std::move(record);
    return d;
  };
  State state;
  // The four records are absent, true, false and the text "true". Just the boolean true turns the
  // status into "service removed"; the text counts as still running.
  state.deployments = {entry("quillox", std::nullopt), entry("a", json{{"service_removed", true}}),
                       entry("b", json{{"service_removed", false}}),
                       entry("c", json{{"service_removed", "true"}})};
  state.deployments[0].label = "Quillox";
  State::save(config, state);
  const json list = machine_profile(config, hw, plan)["deployments"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (json{{"framework", "quillox"},
                           {"label", "Quillox"},
                           {"model", "m"},
                           {"endpoint", "http://127.0.0.1:8080/v1"},
                           {"status", "running"},
                           {"footprint", json::array()}}));
  EXPECT_EQ(list[1]["status"], "service removed, files kept");
  EXPECT_EQ(list[2]["status"], "running");
  EXPECT_EQ(list[3]["status"], "running");

  // The temporary stream closes at the end of this statement, so the broken text is on disk before
  // the next line reads it. An unreadable state gives an empty list, not an exception.
  std::ofstream(paths::home_dir(config) / "state.json") << "{not json";
  EXPECT_EQ(machine_profile(config, hw, plan)["deployments"], json::array());
}

}  // namespace
}  // namespace pxk::arena
