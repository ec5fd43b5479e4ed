/*
 * Brings a JSON state document to a fixed set of keys, adding the missing ones and replacing a
 * value only where the template needs an object or a list and finds something else.
 * fit_state_template builds the template and passes it to merge_template, which walks the template
 * and not the document, so extra keys are never visited. The dotted path that grows with each
 * level lets item_template pick out the lists whose entries get keys too.
 */
#include "core/arena/state_template.hpp"

#include <initializer_list>

namespace pxk::arena {
namespace {

using Json = nlohmann::json;

// An object of `keys`, each null.
Json nulls(std::initializer_list<const char*> keys) {
  Json object = Json::object();
  for (const char* key : keys) object[key] = nullptr;
  return object;
}

Json state_template() {
  Json hardware = nulls({"system_memory_gb", "free_memory_gb"});
  hardware["cpu"] = nulls({"name", "cores", "threads"});
  hardware["gpus"] = Json::array();
  hardware["disk"] = nulls({"path", "total_gb", "free_gb"});
  Json situation =
      nulls({"kind", "need", "framework", "model", "quantization", "stage", "choices", "plan",
             "current_step", "failed_step", "error_text", "last_fix", "question", "answer"});
  situation["steps"] = Json::array();
  // Each inner pair starts with a string, which is what makes nlohmann::json read this brace list
  // as an object and not as an array.
  return {{"hardware", std::move(hardware)},
          {"software", nulls({"os", "kernel", "tessik", "docker", "python", "mfq_access"})},
          {"client", nulls({"mcp_client", "version", "transport", "executor"})},
          {"deployments", Json::array()},
          {"situation", std::move(situation)},
          {"notes", nullptr}};
}

}  // namespace

std::optional<Json> item_template(std::string_view path) {
  if (path == "deployments") return nulls({"framework", "model", "endpoint", "status"});
  if (path == "hardware.gpus") {
    return nulls({"gfx", "name", "pci_id", "memory_gb", "dedicated_memory_gb", "unified_memory",
                  "driver_version"});
  }
  if (path == "situation.steps") return nulls({"id", "title", "status"});
  return std::nullopt;
}

void merge_template(Json& document, const Json& templ, std::string_view path) {
  if (!templ.is_object()) return;
  if (!document.is_object()) document = Json::object();
  for (const auto& [key, value] : templ.items()) {
    std::string key_path(path);
    if (!key_path.empty()) key_path += '.';
    key_path += key;
    // operator[] inserts null for a missing key, so a template key whose value is null needs no
    // branch of its own below.
    Json& current = document[key];
    if (value.is_object()) {
      merge_template(current, value, key_path);
    } else if (const std::optional<Json> item = item_template(key_path)) {
      if (!current.is_array()) current = Json::array();
      for (Json& entry : current) {
        // In "deployments", an entry {"model": "m"} keeps its model and gains a null framework,
        // endpoint and status.
        if (entry.is_object()) merge_template(entry, *item, key_path);
      }
    } else if (current.is_null() && value.is_array()) {
      current = value;
    }
  }
}

Json fit_state_template(Json document) {
  merge_template(document, state_template(), "");
  return document;
}

}  // namespace pxk::arena
