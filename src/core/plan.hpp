#pragma once
// The deployment plan: the catalogue behind every deployment (frameworks, release packages,
// models with their download sources, known GPUs, the online model service). One plan is read per
// run, from the built-in text or a `--plan` file, and never changed afterwards.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"
#include "core/hosts.hpp"

namespace pxk {

namespace deploy {
struct DeployRequest;
}

// The online model service of Pexara Arena.
struct CloudSpec {
  std::string provider;
  std::string name;
  std::string base_url;
  std::string register_url;
  std::string assistant_model;

  static const json::Schema<CloudSpec>& json_schema();
  // Free-form value: keys in byte order.
  nlohmann::json to_json() const;
};

// One deployment way. `status` "supported" means deployable; anything else is listed as coming.
struct Framework {
  std::string id;
  std::string name;
  std::string description;
  std::string status;
  bool recommended = false;
  bool uses_quillox = false;

  static const json::Schema<Framework>& json_schema();
  nlohmann::json to_json() const;
};

// A release zip.
struct Artifact {
  std::string url;
  std::string sha256;
  std::optional<uint64_t> size;  // read and checked, used by nothing

  static const json::Schema<Artifact>& json_schema();
};

struct QuilloxSpec {
  std::string version;
  Artifact windows_x64;
  uint16_t default_port = 0;
  std::map<std::string, nlohmann::json> config;  // copied into the server's config.json

  static const json::Schema<QuilloxSpec>& json_schema();
};

struct LlamaCppSpec {
  std::string version;
  uint16_t default_port = 0;
  std::map<std::string, Artifact> windows_x64;  // by backend name ("vulkan", "cpu")
  std::vector<std::string> default_args;

  static const json::Schema<LlamaCppSpec>& json_schema();
};

// A model file on a model hub.
struct GgufFile {
  std::string source;  // "modelscope" selects ModelScope, anything else Hugging Face
  std::string repo;
  std::string file;
  std::string sha256;
  uint64_t size = 0;

  static const json::Schema<GgufFile>& json_schema();
  // "https://<ModelScope web host>/models/<repo>/resolve/master/<file>" for "modelscope",
  // "https://<Hugging Face host>/<repo>/resolve/main/<file>" otherwise. Never fails.
  std::string download_url(const Hosts& hosts) const;
};

struct Model {
  std::string id;
  std::string name;
  std::string note;
  double min_memory_gb = 0;
  bool recommended = false;
  std::optional<std::string> quillox_name;
  std::optional<GgufFile> gguf;
  std::vector<std::string> llamacpp_args;

  static const json::Schema<Model>& json_schema();
  nlohmann::json to_json() const;
};

// A row of the GPU table, keyed "vendor:device" in lower-case hexadecimal.
struct GpuId {
  std::string gfx;
  bool unified_memory = false;
  std::string note;

  static const json::Schema<GpuId>& json_schema();
};

struct Plan {
  uint32_t plan_version = 0;
  std::string source;
  std::optional<CloudSpec> cloud;
  std::vector<Framework> frameworks;
  QuilloxSpec quillox;
  LlamaCppSpec llamacpp;
  std::vector<Model> models;
  std::map<std::string, GpuId> gpu_ids;

  static const json::Schema<Plan>& json_schema();

  // Reads the plan file at `path` (used as given). Fails with "读取 <path>" over the system's
  // message when the file cannot be read or is not UTF-8, and with "解析 <path>" over the reader's
  // message when it is not a plan.
  static Plan load(const std::string& path);
  // Reads the built-in plan (embedded at build time), with the release host and the Pexara Arena
  // origin of `hosts` filled in. Read anew on every call; a reading error fails with
  // "内置方案文件格式错误" over the reader's message.
  static Plan builtin(const Hosts& hosts);
  // Reads a plan document; throws json::ReadError.
  static Plan parse(std::string_view text);

  // The first framework / model whose id equals `id` byte for byte, or nullptr.
  const Framework* find_framework(std::string_view id) const;
  const Model* find_model(std::string_view id) const;

  // Checks that `request` names a supported framework and a model that framework can deploy.
  // Throws pxk::Error with one message: "没有部署方式 {framework}", "{name} 还不支持", "没有模型
  // {model}", "{model name} 暂不支持 {framework name}". Defined with the deploy engine.
  void validate_request(const deploy::DeployRequest& request) const;
};

}  // namespace pxk
