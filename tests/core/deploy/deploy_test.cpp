/*
 * Checks what a deploy does before it starts any work, and the JSON of its request and result. A
 * request is first held against the plan, which looks at the framework, its status, the model and
 * then whether the two fit. Routing then picks one of two paths from the framework's id. The two
 * steps do not agree on everything: an id can pass the first and still have no path, and deploy()
 * then refuses it. A small plan made for these tests supplies the odd ids and statuses.
 */
#include "core/deploy/deploy.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "support/config.hpp"

namespace pxk::deploy {
namespace {

Framework framework(std::string id, std::string name, std::string status, bool uses_quillox) {
  Framework f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.status = std::move(status);
  f.uses_quillox = uses_quillox;
  return f;
}

// The two flags decide which frameworks the model fits: the name is needed for those that use
// Quillox, the GGUF file for the others.
Model model(std::string id, std::string name, bool quillox, bool gguf) {
  Model m;
  m.id = std::move(id);
  m.name = std::move(name);
  if (quillox) m.quillox_name = "";  // presence is what counts, even empty
  if (gguf) m.gguf = GgufFile{};
  return m;
}

// The entries after the first two are there for the edge cases: a status not yet supported, one
// with a capital letter, the llamacpp id without and with a bare dash, an id with no path, and a
// second "quillox" that is still "coming" and must stay hidden behind the first.
Plan small_plan() {
  Plan p;
  p.frameworks = {
      framework("quillox", "Quillox", "supported", true),
      framework("llamacpp-vulkan", "llama.cpp Vulkan", "supported", false),
      framework("soon", "Soon Engine", "coming", false),
      framework("shouty", "Shouty", "Supported", false),
      framework("llamacpp", "Bare", "supported", false),
      framework("llamacpp-", "Dash", "supported", false),
      framework("other", "Other", "supported", false),
      framework("quillox", "Second Quillox", "coming", true),
  };
  p.models = {model("both", "Both Model", true, true), model("q-only", "Q Model", true, false),
              model("g-only", "G Model", false, true)};
  return p;
}

// Returns the text of the refusal, or an empty string if the request is accepted. It also checks
// that a refusal is a single message without causes.
std::string check_error(const Plan& plan, const DeployRequest& r) {
  try {
    plan.validate_request(r);
    return "";
  } catch (const Error& e) {
    EXPECT_TRUE(e.causes().empty());
    return e.joined();
  }
}

TEST(ValidateRequest, ChecksInOrderWithOneMessage) {
  const Plan plan = small_plan();
  // Ids and statuses are compared letter by letter, so "Quillox" is unknown and "Supported" is not
  // "supported". The last two cases are accepted here even though deploy() has no path for them.
  struct Case {
    std::string framework, model, error;
  } cases[] = {
      {"nope", "nope", "没有部署方式 nope"},  // the framework is looked at first
      {"Quillox", "both", "没有部署方式 Quillox"},
      {"llamacpp-cpu", "both", "没有部署方式 llamacpp-cpu"},
      {"soon", "nope", "Soon Engine 还不支持"},  // before the model
      {"shouty", "both", "Shouty 还不支持"},
      {"quillox", "nope", "没有模型 nope"},
      {"quillox", "g-only", "G Model 暂不支持 Quillox"},
      {"llamacpp-vulkan", "q-only", "Q Model 暂不支持 llama.cpp Vulkan"},
      {"quillox", "q-only", ""},  // the first "quillox" entry counts
      {"llamacpp-vulkan", "g-only", ""},
      {"llamacpp", "g-only", ""},
      {"other", "both", ""},
  };
  for (const auto& c : cases) {
    // The backend and port are the same in each case, as the outcome rests on the framework and
    // model alone.
    DeployRequest r{c.framework, c.model, "cpu", 9};
    EXPECT_EQ(check_error(plan, r), c.error) << c.framework << " / " << c.model;
  }
}

TEST(ValidateRequest, BuiltInPlan) {
  const Plan plan = Plan::builtin(Hosts::built_in());
  struct Case {
    std::string framework, model, error;
  } cases[] = {
      {"llamacpp-cpu", "qwen3.5-4b", "没有部署方式 llamacpp-cpu"},  // a package, not a framework
      {"ollama", "nope", "Ollama（接入已安装的） 还不支持"},
      {"lmstudio", "qwen3.5-4b", "LM Studio（接入已安装的） 还不支持"},
      {"quillox", "nope", "没有模型 nope"},
      {"quillox", "qwen3.5-4b", ""},
      {"llamacpp-vulkan", "gpt-oss-20b", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_error(plan, {c.framework, c.model, "vulkan", std::nullopt}), c.error)
        << c.framework << " / " << c.model;
  }
}

TEST(Deploy, RoutesByFrameworkAndRefusesUnknownWays) {
  const Plan plan = small_plan();
  // The variant is what follows "llamacpp-" in the framework's id. For "llamacpp-vulkan" that is
  // "vulkan", even with "cpu" as the backend.
  auto route = deploy::route(plan, {"llamacpp-vulkan", "both", "cpu", std::nullopt});
  EXPECT_EQ(route.path, deploy::Route::Path::llamacpp);
  EXPECT_EQ(route.variant, "vulkan");  // the backend plays no part
  EXPECT_EQ(route.model->id, "both");

  // With nothing after the dash the prefix still matches, and the variant is empty.
  route = deploy::route(plan, {"llamacpp-", "g-only", "vulkan", std::nullopt});
  EXPECT_EQ(route.path, deploy::Route::Path::llamacpp);
  EXPECT_EQ(route.variant, "");

  route = deploy::route(plan, {"quillox", "both", "cpu", 13405});
  EXPECT_EQ(route.path, deploy::Route::Path::quillox);
  // The plan has two entries with this id; the name shows that the first was taken.
  EXPECT_EQ(route.framework->name, "Quillox");

  // Refused requests touch nothing: the home need not exist.
  const Context ctx = testing::test_context(testing::test_config("/nonexistent/pxk-home"));
  // Both ids pass the check against the plan but fit neither path: "llamacpp" lacks the dash of
  // the prefix, and "other" does not use Quillox.
  for (const char* id : {"llamacpp", "other"}) {
    try {
      deploy::deploy(ctx, plan, {id, "both", "vulkan", std::nullopt}, {});
      // Reached only if deploy() did not throw.
      ADD_FAILURE() << id;
    } catch (const Error& e) {
      EXPECT_EQ(e.joined(), "未知的部署方式");
    }
  }
  std::vector<Event> events;
  try {
    deploy::deploy(ctx, plan, {"soon", "both", "vulkan", std::nullopt},
                   [&](Event e) { events.push_back(std::move(e)); });
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "Soon Engine 还不支持");
  }
  // The refusal comes before the first event, so a listener never sees a step of a deploy that was
  // not allowed to begin.
  EXPECT_TRUE(events.empty());
}

TEST(DeployRequest, BothJsonForms) {
  DeployRequest r;
  r.framework = "quillox";
  r.model = "qwen";
  // Nothing was assigned to the backend, so this is the value a new request starts with.
  EXPECT_EQ(r.backend, deploy::default_backend());
  EXPECT_EQ(deploy::default_backend(), "vulkan");
  // The ordered form keeps framework, model, backend, port; the other form sorts its keys. A port
  // that was not chosen is written as null in both and not left out.
  EXPECT_EQ(r.to_ordered_json().dump(),
            R"({"framework":"quillox","model":"qwen","backend":"vulkan","port":null})");
  EXPECT_EQ(r.to_json().dump(),
            R"({"backend":"vulkan","framework":"quillox","model":"qwen","port":null})");
  r.port = 13406;
  EXPECT_EQ(r.to_ordered_json().dump(),
            R"({"framework":"quillox","model":"qwen","backend":"vulkan","port":13406})");
}

TEST(DeployResult, DeploymentThenVerifyEachInItsOwnForm) {
  DeployResult r;
  r.deployment.framework = "llamacpp-vulkan";
  r.deployment.model = "m";
  r.deployment.served_model = "m";
  r.deployment.port = 13406;
  r.deployment.base_url = "http://127.0.0.1:13406/v1";
  // The speed is carried over and not worked out again: 3 tokens in 0.5 seconds would be 6 per
  // second, yet 12.0 is expected in the output.
  r.verify = ChatReply{"hi", 3, 0.5, 12.0};
  EXPECT_EQ(r.to_ordered_json().dump(),
            R"({"deployment":)" + r.deployment.to_compact() +
                R"(,"verify":{"reply":"hi","completion_tokens":3,"seconds":0.5,)"
                R"("tokens_per_second":12.0}})");
}

}  // namespace
}  // namespace pxk::deploy
