#pragma once
// The llama.cpp path: installs a llama.cpp release package, downloads the model's GGUF file and
// runs llama-server for it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/deploy.hpp"

namespace pxk::llamacpp {

// Deploys `model` with the package of `variant` ("vulkan", "cpu" …) on `port` (or a port of
// the path's choosing). Reports through `sink`; throws pxk::Error on failure.
DeployResult deploy(const Plan& plan, const Model& model, std::string_view variant,
                    std::optional<uint16_t> port, const ProgressSink& sink);

}  // namespace pxk::llamacpp
