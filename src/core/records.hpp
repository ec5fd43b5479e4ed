#pragma once
// Small helpers shared by the readers of records, in the console and in the service.

#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace pxk::records {

// The value, or a pxk::Error whose text is exactly `message`.
template <class T>
T some_or_error(std::optional<T> value, std::string message) {
  if (!value) throw Error(std::move(message));
  return std::move(*value);
}

}  // namespace pxk::records
