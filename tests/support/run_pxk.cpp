// The platform-neutral part of a run of pxk: the environment it gets and the files of its two
// streams. Reading the test's own environment, comparing variable names and starting the program
// are per platform.
#include "support/run_pxk.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace pxk::testing {

namespace detail {
// The test's own environment, as "NAME=value" entries.
std::vector<std::string> own_environment();
// Whether two variable names name one variable (Windows compares them without case).
bool same_variable(std::string_view a, std::string_view b);
}  // namespace detail

namespace {

// The proxy settings every run starts without, as the tests never reach beyond 127.0.0.1.
const std::vector<EnvVar>& without_proxy() {
  static const std::vector<EnvVar> vars = {{"http_proxy", std::nullopt},
                                           {"https_proxy", std::nullopt},
                                           {"HTTP_PROXY", std::nullopt},
                                           {"HTTPS_PROXY", std::nullopt},
                                           {"all_proxy", std::nullopt},
                                           {"ALL_PROXY", std::nullopt},
                                           {"no_proxy", "*"},
                                           {"NO_PROXY", "*"}};
  return vars;
}

// The name of an entry "NAME=value"; a leading "=" belongs to the name (Windows' "=C:=C:\…").
std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('=', 1));
}

}  // namespace

std::vector<std::string> pxk_environment(const std::vector<EnvVar>& env) {
  std::vector<EnvVar> all;
  const auto set = [&](const EnvVar& var) {
    std::erase_if(all, [&](const EnvVar& earlier) {
      return detail::same_variable(earlier.first, var.first);
    });
    all.push_back(var);
  };
  for (const EnvVar& var : without_proxy()) set(var);
  for (const EnvVar& var : env) set(var);
  std::vector<std::string> env_text;
  for (std::string& entry : detail::own_environment()) {
    const bool overridden = std::any_of(all.begin(), all.end(), [&](const EnvVar& var) {
      return detail::same_variable(name_of(entry), var.first);
    });
    if (!overridden) env_text.push_back(std::move(entry));
  }
  for (const auto& [var, value] : all) {
    if (value) env_text.push_back(var + "=" + *value);
  }
  return env_text;
}

RunningPxk::RunningPxk(const Program& program, const std::vector<std::string>& args,
                       const std::vector<EnvVar>& env, const std::filesystem::path& scratch,
                       const std::filesystem::path& cwd, const std::filesystem::path& input) {
  static std::atomic<int> runs{0};
  const std::string name = "pxk-" + std::to_string(runs++);
  out_ = scratch / (name + ".out");
  err_ = scratch / (name + ".err");
  start(program, args, env, cwd, input);
}

}  // namespace pxk::testing
