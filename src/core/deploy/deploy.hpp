#pragma once
// The entry of the deployment engine: one request, checked against the plan and handed to the
// path of its framework (the Quillox server or llama.cpp's llama-server).

#include <string>

#include "core/context.hpp"
#include "core/deploy/events.hpp"
#include "core/deploy/request.hpp"
#include "core/plan.hpp"

namespace pxk::deploy {

// Where a request goes once it passed the check.
struct Route {
  enum class Path { quillox, llamacpp };
  Path path = Path::quillox;
  const Framework* framework = nullptr;
  const Model* model = nullptr;
  std::string variant;  // the llama.cpp package: the framework id after "llamacpp-" (may be empty)
};

// Checks the request (Plan::validate_request, whose error passes unchanged) and picks its path:
// Quillox for a framework that uses it, llama.cpp for an id "llamacpp-…". Throws pxk::Error
// "未知的部署方式" for any other framework.
Route route(const Plan& plan, const DeployRequest& request);

// Deploys one model: the request is routed as above and the path's result or error is returned
// unchanged. Emits no event of its own; the paths report through `sink`. The context's clock paces
// every wait of the paths and its stop token cancels them (Error::cancelled).
DeployResult deploy(const Context& ctx, const Plan& plan, const DeployRequest& request,
                    const ProgressSink& sink);

}  // namespace pxk::deploy
