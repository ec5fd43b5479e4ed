/*
 * Refuses each llama.cpp deployment by throwing an Error, without reading the plan or reporting
 * progress.
 */
#include "core/llamacpp.hpp"

#include "common/error.hpp"

namespace pxk::llamacpp {

DeployResult deploy(const Plan&, const Model&, std::string_view, std::optional<uint16_t>,
                    const ProgressSink&) {
  throw Error("llama.cpp deployment is not available yet");
}

}  // namespace pxk::llamacpp
