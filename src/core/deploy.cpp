/*
 * Checks a deployment request against the plan, picks the path that serves it and runs that path;
 * it also writes requests and results as JSON. deploy calls route, and route calls
 * validate_request before it looks anything up. Each step may throw, so a path starts only for a
 * request that passed.
 */
#include "core/deploy.hpp"

#include "common/error.hpp"
#include "core/llamacpp.hpp"
#include "core/quillox.hpp"

namespace pxk {

// Keys keep the order of insertion here, whereas to_json sorts them: backend, framework, model,
// port. In both, a missing port is written as null and its key stays.
nlohmann::ordered_json DeployRequest::to_ordered_json() const {
  nlohmann::ordered_json j;
  j["framework"] = framework;
  j["model"] = model;
  j["backend"] = backend;
  j["port"] = port ? nlohmann::ordered_json(*port) : nullptr;
  return j;
}

nlohmann::json DeployRequest::to_json() const {
  return {{"framework", framework},
          {"model", model},
          {"backend", backend},
          {"port", port ? nlohmann::json(*port) : nlohmann::json(nullptr)}};
}

nlohmann::ordered_json DeployResult::to_ordered_json() const {
  nlohmann::ordered_json j;
  j["deployment"] = deployment.to_ordered_json();
  j["verify"] = verify.to_ordered_json();
  return j;
}

// The first failed check decides the message: with both framework and model unknown, the framework
// is reported. Each lookup is tested for null before its result is used.
void Plan::validate_request(const DeployRequest& request) const {
  const Framework* framework = find_framework(request.framework);
  if (!framework) throw Error("没有部署方式 " + request.framework);
  if (framework->status != "supported") throw Error(framework->name + " 还不支持");
  const Model* model = find_model(request.model);
  if (!model) throw Error("没有模型 " + request.model);
  // Only presence counts: an empty name passes.
  const bool has_what_path_needs =
      framework->uses_quillox ? model->quillox_name.has_value() : model->gguf.has_value();
  if (!has_what_path_needs) throw Error(model->name + " 暂不支持 " + framework->name);
}

namespace deploy {

std::string default_backend() {
  return "vulkan";
}

Route route(const Plan& plan, const DeployRequest& request) {
  plan.validate_request(request);
  Route r;
  // Neither lookup is tested for null again, because validate_request has already found both ids
  // in the same plan.
  r.framework = plan.find_framework(request.framework);
  r.model = plan.find_model(request.model);
  constexpr std::string_view kLlamaCpp = "llamacpp-";
  // uses_quillox is asked first and wins over the id's prefix. Otherwise "llamacpp-abc" gives the
  // variant "abc", "llamacpp-" gives an empty one, and "llamacpp", one character short of the
  // prefix, ends in the error.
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

DeployResult deploy(const Plan& plan, const DeployRequest& request, const ProgressSink& sink) {
  const Route r = route(plan, request);
  if (r.path == Route::Path::quillox) {
    return quillox::deploy(plan, *r.model, request.backend, request.port, sink);
  }
  // The variant alone picks the llama.cpp package; the request's backend plays no part.
  return llamacpp::deploy(plan, *r.model, r.variant, request.port, sink);
}

}  // namespace deploy
}  // namespace pxk
