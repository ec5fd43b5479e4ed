#pragma once
// An optional value as a JSON value: the value itself, or null when there is none. `J` is the
// JSON type being built (nlohmann::json for free-form values, ordered_json for records).

#include <nlohmann/json.hpp>
#include <optional>

namespace pxk::json {

template <class J = nlohmann::json, class T>
J or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

}  // namespace pxk::json
