#pragma once
// The pxk::Error that a call throws; a test failure (and a placeholder error) when it throws none.
// And, for tables of cases, what a call that gives text comes to: its text or its error's text.

#include <gtest/gtest.h>

#include <string>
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

// The text that `f` gives, or the joined text of the pxk::Error it throws.
template <class F>
std::string text_or_error(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const Error& e) {
    return e.joined();
  }
}

}  // namespace pxk::testing
