#pragma once
// What an exec of pxk (or another built program) needs, made before the fork so that only
// exec-safe calls remain after it: the argument and environment texts (the environment as
// pxk_environment makes it) and the null-terminated arrays of pointers into them.

#include <string>
#include <vector>

#include "support/run_pxk.hpp"

namespace pxk::testing {

class ExecVectors {
 public:
  ExecVectors(const std::string& program, const std::vector<std::string>& args,
              const std::vector<EnvVar>& env)
      : argv_text_{program}, env_text_(pxk_environment(env)) {
    argv_text_.insert(argv_text_.end(), args.begin(), args.end());
    for (std::string& a : argv_text_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string& e : env_text_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  // For execve(argv()[0], argv(), envp()).
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_, env_text_;
  std::vector<char*> argv_, envp_;
};

}  // namespace pxk::testing
