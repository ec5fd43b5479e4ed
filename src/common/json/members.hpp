#pragma once
// Members of free-form JSON values (answers of outside services, free-form fields of records),
// each taken only when it has the type the caller reads.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pxk::json {

// The text of member `key` when `value` is an object and that member is a string; none otherwise.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key);

// Member `key` when `value` is an object that has it, of any type; a null value otherwise.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key);

}  // namespace pxk::json
