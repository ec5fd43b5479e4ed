#pragma once
// The records that cross the deployment engine's boundary: the request a caller makes and the
// result of a successful deploy.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/json/record.hpp"
#include "core/deploy/verify.hpp"
#include "core/state.hpp"

namespace pxk::deploy {

// The backend of a request that names none: "vulkan".
std::string default_backend();

// One deployment asked for.
struct DeployRequest {
  std::string framework;                    // a framework id of the plan
  std::string model;                        // a model id of the plan
  std::string backend = default_backend();  // the backend the Quillox server installs; Quillox only
  std::optional<uint16_t> port;             // none: the path chooses

  // The request of POST /api/v1/deployments: framework and model required, backend defaulted to
  // default_backend(), port a u16 defaulted to none (the array form may stop before it); written
  // with port null when absent.
  static const json::Schema<DeployRequest>& json_schema();
  // Declared order: framework, model, backend, port (null when absent).
  nlohmann::ordered_json to_ordered_json() const;
  // Free-form value: keys in byte order.
  nlohmann::json to_json() const;
};

// What a successful deploy returns.
struct DeployResult {
  Deployment deployment;  // the record added to state.json
  ChatReply verify;       // the test chat against the new server

  static const json::Schema<DeployResult>& json_schema();
  // {"deployment": <Deployment, declared order>, "verify": <ChatReply, declared order>}.
  nlohmann::ordered_json to_ordered_json() const;
};

}  // namespace pxk::deploy
