/*
 * Picks strings out of loosely shaped JSON, passing over what does not fit. From ["a", 1, {"id":
 * "b"}] json_strs takes "a" and json_ids takes "b"; duplicates are kept.
 */
#include "core/records.hpp"

namespace pxk::records {

std::vector<std::string> json_strs(const nlohmann::json& items) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> json_ids(const nlohmann::json& items) {
  std::vector<std::string> out;
  // Iterating an object would visit its values, so non-lists are turned away first.
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    if (id != item.end() && id->is_string()) out.push_back(id->get<std::string>());
  }
  return out;
}

}  // namespace pxk::records
