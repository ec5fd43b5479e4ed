#pragma once
// Host names and addresses that are settings of the build (see cmake/build_settings.cmake). Each
// can be overridden at run time by an environment variable of the same name, so that tests point
// them at loopback fakes; Config::from_environment reads those once.

#include <string>

namespace pxk {

struct Hosts {
  std::string hugging_face;      // PXK_HF_HOST, default "huggingface.co"
  std::string hf_mirror;         // PXK_HF_MIRROR_HOST, default "hf-mirror.com"
  std::string modelscope_web;    // PXK_MODELSCOPE_HOST, default "www.modelscope.cn"
  std::string modelscope_files;  // PXK_MODELSCOPE_FILE_HOST, default "modelscope.cn"
  std::string release;           // PXK_RELEASE_HOST, default "github.com"
  std::string arena_origin;      // PXK_ARENA_ORIGIN
  std::string arena_agent_url;   // PXK_ARENA_AGENT_URL (the built-in A2A endpoint)

  // The values built into this program.
  static Hosts built_in();
};

}  // namespace pxk
