/*
 * Maps the deployment request and result to JSON through one schema each, and checks a request
 * against the plan's frameworks and models. Reading and both ways of writing share the schema, so
 * a field added to a record must be listed there too.
 */
#include "core/deploy/request.hpp"

#include "common/error.hpp"
#include "core/plan.hpp"

namespace pxk::deploy {

std::string default_backend() {
  return "vulkan";
}

// Built on the first call and shared afterwards. The field order matters: the ordered output and
// the array form both follow it.
const json::Schema<DeployRequest>& DeployRequest::json_schema() {
  static const json::Schema<DeployRequest> s(
      "DeployRequest", {
                           json::required("framework", &DeployRequest::framework),
                           json::required("model", &DeployRequest::model),
                           json::defaulted("backend", &DeployRequest::backend),
                           json::defaulted("port", &DeployRequest::port, json::Write::always),
                       });
  return s;
}

nlohmann::ordered_json DeployRequest::to_ordered_json() const {
  return json::to_ordered_json(*this);
}

nlohmann::json DeployRequest::to_json() const { return json::to_sorted_json(*this); }

const json::Schema<DeployResult>& DeployResult::json_schema() {
  static const json::Schema<DeployResult> s(
      "DeployResult", {
                          json::required("deployment", &DeployResult::deployment),
                          json::required("verify", &DeployResult::verify),
                      });
  return s;
}

nlohmann::ordered_json DeployResult::to_ordered_json() const {
  return json::to_ordered_json(*this);
}

}  // namespace pxk::deploy

namespace pxk {

// Throws at the first failed check and returns nothing on success; backend and port are not looked
// at. Each lookup is tested for null before its result is read.
void Plan::validate_request(const deploy::DeployRequest& request) const {
  const Framework* framework = find_framework(request.framework);
  if (!framework) throw Error("没有部署方式 " + request.framework);
  if (framework->status != "supported") throw Error(framework->name + " 还不支持");
  const Model* model = find_model(request.model);
  if (!model) throw Error("没有模型 " + request.model);
  // Only presence counts: an empty name passes.
  const bool has_what_path_needs =
      framework->uses_quillox ? model->quillox_name.has_value() : model->gguf.has_value();
  // With uses_quillox true, a model that has only gguf is refused.
  if (!has_what_path_needs) throw Error(model->name + " 暂不支持 " + framework->name);
}

}  // namespace pxk
