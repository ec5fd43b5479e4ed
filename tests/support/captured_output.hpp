#pragma once
// The console of a test: an Output that keeps what the commands wrote on each stream, in the form
// the console would show it.

#include <string>
#include <string_view>

#include "cli/output.hpp"

namespace pxk::testing {

class CapturedOutput final : public cli::Output {
 public:
  std::string out_text;
  std::string err_text;

 private:
  void write(Stream stream, std::string_view bytes) override {
    (stream == Stream::out ? out_text : err_text).append(bytes);
  }
};

}  // namespace pxk::testing
