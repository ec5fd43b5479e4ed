/*
 * Ties the plan's structs to their JSON keys and loads a plan from text or from a file. Each
 * json_schema returns a table that pairs keys with members. Plan::parse reads a whole document in
 * one json::read call, and Plan::load puts file reading and an error that names the path around
 * it. The lookups by id then hand out pointers into the loaded plan.
 */
#include "core/plan.hpp"

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/text.hpp"

namespace pxk {

using json::defaulted;
using json::optional;
using json::required;

const json::Schema<CloudSpec>& CloudSpec::json_schema() {
  // Being local to the function, the table is built at the first call and doesn't depend on the
  // order in which source files are initialised. The returned reference stays good until the
  // program exits. The other tables below work the same way.
  static const json::Schema<CloudSpec> s("CloudSpec", {
      required("provider", &CloudSpec::provider),
      required("name", &CloudSpec::name),
      required("base_url", &CloudSpec::base_url),
      required("register_url", &CloudSpec::register_url),
      required("assistant_model", &CloudSpec::assistant_model),
  });
  return s;
}

nlohmann::json CloudSpec::to_json() const { return json::to_sorted_json(*this); }

const json::Schema<Framework>& Framework::json_schema() {
  // The key strings are the file format and the member pointers are the code's side of it:
  // renaming a member leaves existing plans readable, while changing a string changes the format.
  static const json::Schema<Framework> s("Framework", {
      required("id", &Framework::id),
      required("name", &Framework::name),
      required("description", &Framework::description),
      required("status", &Framework::status),
      defaulted("recommended", &Framework::recommended),
      defaulted("uses_quillox", &Framework::uses_quillox),
  });
  return s;
}

nlohmann::json Framework::to_json() const { return json::to_sorted_json(*this); }

const json::Schema<Artifact>& Artifact::json_schema() {
  static const json::Schema<Artifact> s("Artifact", {
      required("url", &Artifact::url),
      required("sha256", &Artifact::sha256),
      optional("size", &Artifact::size),
  });
  return s;
}

const json::Schema<QuilloxSpec>& QuilloxSpec::json_schema() {
  static const json::Schema<QuilloxSpec> s("QuilloxSpec", {
      required("version", &QuilloxSpec::version),
      required("windows_x64", &QuilloxSpec::windows_x64),
      required("default_port", &QuilloxSpec::default_port),
      defaulted("config", &QuilloxSpec::config),
  });
  return s;
}

const json::Schema<LlamaCppSpec>& LlamaCppSpec::json_schema() {
  static const json::Schema<LlamaCppSpec> s("LlamaCppSpec", {
      required("version", &LlamaCppSpec::version),
      required("default_port", &LlamaCppSpec::default_port),
      required("windows_x64", &LlamaCppSpec::windows_x64),
      defaulted("default_args", &LlamaCppSpec::default_args),
  });
  return s;
}

const json::Schema<GgufFile>& GgufFile::json_schema() {
  static const json::Schema<GgufFile> s("GgufFile", {
      required("source", &GgufFile::source),
      required("repo", &GgufFile::repo),
      required("file", &GgufFile::file),
      required("sha256", &GgufFile::sha256),
      required("size", &GgufFile::size),
  });
  return s;
}

std::string GgufFile::download_url(const Hosts& hosts) const {
  if (source == "modelscope")
    return "https://" + hosts.modelscope_web + "/models/" + repo + "/resolve/master/" + file;
  return "https://" + hosts.hugging_face + "/" + repo + "/resolve/main/" + file;
}

const json::Schema<Model>& Model::json_schema() {
  static const json::Schema<Model> s("Model", {
      required("id", &Model::id),
      required("name", &Model::name),
      required("note", &Model::note),
      required("min_memory_gb", &Model::min_memory_gb),
      defaulted("recommended", &Model::recommended),
      // Written as null when absent (the options list shows every key).
      optional("quillox_name", &Model::quillox_name, json::Write::always),
      optional("gguf", &Model::gguf, json::Write::always),
      defaulted("llamacpp_args", &Model::llamacpp_args),
  });
  return s;
}

nlohmann::json Model::to_json() const { return json::to_sorted_json(*this); }

const json::Schema<GpuId>& GpuId::json_schema() {
  static const json::Schema<GpuId> s("GpuId", {
      required("gfx", &GpuId::gfx),
      defaulted("unified_memory", &GpuId::unified_memory),
      defaulted("note", &GpuId::note),
  });
  return s;
}

const json::Schema<Plan>& Plan::json_schema() {
  static const json::Schema<Plan> s("Plan", {
      required("plan_version", &Plan::plan_version),
      required("source", &Plan::source),
      optional("cloud", &Plan::cloud),
      required("frameworks", &Plan::frameworks),
      required("quillox", &Plan::quillox),
      required("llamacpp", &Plan::llamacpp),
      required("models", &Plan::models),
      defaulted("gpu_ids", &Plan::gpu_ids),
  });
  return s;
}

Plan Plan::parse(std::string_view text) { return json::read<Plan>(text); }

Plan Plan::load(const std::string& path) {
  // Reading stays outside the try block, so a file that can't be read reports its own error. Only
  // json::ReadError is rewritten, because parse sees just the text and can't say which file it
  // came from.
  const std::string text = os::read_text_file(path);
  try {
    return parse(text);
  } catch (const json::ReadError& e) {
    throw Error("解析 " + path, e.text());
  }
}

// The result points into this plan's own list, so it is good only while the plan lives and
// `frameworks` stays unchanged. Null means that no entry has the id, and callers must test for it.
const Framework* Plan::find_framework(std::string_view id) const {
  for (const auto& f : frameworks)
    if (f.id == id) return &f;
  return nullptr;
}

// Ownership and the null result are as in find_framework. The scan runs in plan order and stops at
// the first match, so if two models share an id, the later one is never returned.
const Model* Plan::find_model(std::string_view id) const {
  for (const auto& m : models)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace pxk
