#pragma once
// The console texts of the two commands that only report facts: detect and options.

#include <string>

#include "core/hardware.hpp"

namespace pxk::cli {

// The detect lines for `profile`: system, CPU, memory, one line per GPU, and the hint when no
// Norvane GPU is present.
std::string detect_text(const HardwareProfile& profile);

}  // namespace pxk::cli
