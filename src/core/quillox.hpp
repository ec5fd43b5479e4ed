#pragma once
// The Quillox path: installs the Quillox server, starts or reuses it, and has it install its
// backend and pull and load the model.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/deploy.hpp"

namespace pxk::quillox {

// Deploys `model` on the Quillox server with `backend` ("vulkan" …) on `port` (or a port of the
// path's choosing). Reports through `sink`; throws pxk::Error on failure.
DeployResult deploy(const Plan& plan, const Model& model, std::string_view backend,
                    std::optional<uint16_t> port, const ProgressSink& sink);

}  // namespace pxk::quillox
