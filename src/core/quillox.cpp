/*
 * Refuses every deployment by throwing before its arguments are looked at, so no progress is
 * reported.
 */
#include "core/quillox.hpp"

#include "common/error.hpp"

namespace pxk::quillox {

DeployResult deploy(const Plan&, const Model&, std::string_view, std::optional<uint16_t>,
                    const ProgressSink&) {
  throw Error("Quillox deployment is not available yet");
}

}  // namespace pxk::quillox
