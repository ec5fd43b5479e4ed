#pragma once
// The pxk::Error that a call throws; a test failure (and a placeholder error) when it throws none.

#include <gtest/gtest.h>

#include <utility>

#include "common/error.hpp"

namespace pxk::testing {

template <class F>
Error error_of(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return Error("no error");
}

}  // namespace pxk::testing
