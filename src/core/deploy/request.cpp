#include "core/deploy/request.hpp"

#include "common/error.hpp"
#include "core/plan.hpp"

namespace pxk::deploy {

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

}  // namespace pxk::deploy

namespace pxk {

void Plan::validate_request(const deploy::DeployRequest& request) const {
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

}  // namespace pxk
