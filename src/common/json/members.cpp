/*
 * Looks up members of JSON objects and answers a wrong shape with none or null instead of an
 * exception.
 */
#include "common/json/members.hpp"

namespace pxk::json {

std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const nlohmann::json& member(const nlohmann::json& value, std::string_view key) {
  // Static so that the returned reference outlives the call; a found member lives only as long as
  // `value`.
  static const nlohmann::json null;
  if (!value.is_object()) return null;
  const auto found = value.find(key);
  return found == value.end() ? null : *found;
}

}  // namespace pxk::json
