#pragma once
// Small helpers shared by the readers of records, in the console and in the service.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace pxk::records {

// The value, or a pxk::Error whose text is exactly `message`.
template <class T>
T some_or_error(std::optional<T> value, std::string message) {
  if (!value) throw Error(std::move(message));
  return std::move(*value);
}

// The items of a JSON list that are texts, in order; items of any other type are skipped, and a
// value that is not a list gives none. Never fails.
std::vector<std::string> json_strs(const nlohmann::json& items);

// The `id` of each item of a JSON list that is an object whose `id` is a text, in order; other
// items are skipped, and a value that is not a list gives none. Never fails.
std::vector<std::string> json_ids(const nlohmann::json& items);

}  // namespace pxk::records
