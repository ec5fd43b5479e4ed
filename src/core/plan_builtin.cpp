// The built-in plan: src/core/embedded/builtin_plan.json (CRLF line ends), embedded at build
// time. Its addresses name their hosts by placeholders, "{release_host}" and "{arena_origin}",
// which are settings of the build and of the run (core/hosts.hpp).

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/text.hpp"
#include "core/plan.hpp"

extern const std::string_view pxk_embedded_builtin_plan_json;

namespace pxk {
namespace {

// `value` as the inside of a JSON string, so that a setting can never change the document's
// structure.
std::string json_string_body(const std::string& value) {
  const std::string quoted =
      json::compact(nlohmann::json(value));
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

Plan Plan::builtin(const Hosts& hosts) {
  std::string text(pxk_embedded_builtin_plan_json);
  text::replace_all(text, "{release_host}", json_string_body(hosts.release));
  text::replace_all(text, "{arena_origin}", json_string_body(hosts.arena_origin));
  try {
    return parse(text);
  } catch (const json::ReadError& e) {
    throw Error("内置方案文件格式错误", e.text());
  }
}

}  // namespace pxk
