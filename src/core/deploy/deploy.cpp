/*
 * Routes a request to one of two deployment paths and runs it under the caller's context. The
 * context is only passed through: route needs just the plan and the request, so a bad request
 * fails before either path begins.
 */
#include "core/deploy/deploy.hpp"

#include "common/error.hpp"
#include "core/deploy/llamacpp.hpp"
#include "core/deploy/quillox.hpp"

namespace pxk::deploy {

Route route(const Plan& plan, const DeployRequest& request) {
  // Has to run first: the lookups below return null for an unknown id, and r.framework is
  // dereferenced without a test.
  plan.validate_request(request);
  Route r;
  r.framework = plan.find_framework(request.framework);
  r.model = plan.find_model(request.model);
  constexpr std::string_view kLlamaCpp = "llamacpp-";
  if (r.framework->uses_quillox) {
    r.path = Route::Path::quillox;
  } else if (request.framework.size() >= kLlamaCpp.size() &&
             std::string_view(request.framework).substr(0, kLlamaCpp.size()) == kLlamaCpp) {
    r.path = Route::Path::llamacpp;
    r.variant = request.framework.substr(kLlamaCpp.size());
  } else {
    throw Error("未知的部署方式");
  }
  return r;
}

DeployResult deploy(const Context& ctx, const Plan& plan, const DeployRequest& request,
                    const ProgressSink& sink) {
  const Route r = route(plan, request);
  if (r.path == Route::Path::quillox) {
    return quillox::deploy(ctx, plan, *r.model, request.backend, request.port, sink);
  }
  // The variant alone picks the llama.cpp package; the request's backend plays no part.
  return llamacpp::deploy(ctx, plan, *r.model, r.variant, request.port, sink);
}

}  // namespace pxk::deploy
