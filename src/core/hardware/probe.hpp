#pragma once
// The platform half of the hardware probe. Every platform prints the same raw document: one
// compact JSON object with the keys gpus (Name, PNPDeviceID, DriverVersion), cpu, cores, threads,
// ram (bytes), ramfree (kilobytes), os, vram (id, mem in bytes), root, free and used (bytes),
// qrx, docker and python. hardware::from_probe_output turns it into a HardwareProfile.

#include <string>

#include "core/context.hpp"

namespace pxk::hardware::probe {

// Runs this platform's probe and returns its standard output. Blocks until its tools have exited.
// On Windows: the PowerShell probe script through process::run_hidden, whose error is passed on
// unchanged. On Linux: the document of linux_probe.hpp for this machine (the data home's
// filesystem, the configuration's QRX_PATH and PATH); never fails.
std::string run(const Config& config);

}  // namespace pxk::hardware::probe
