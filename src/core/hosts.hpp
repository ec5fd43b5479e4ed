#pragma once
// Host names and addresses that are settings of the build (see cmake/build_settings.cmake). Each
// can be overridden at run time by an environment variable of the same name, so that tests point
// them at loopback fakes; an unset or empty variable means the built-in value.

#include <string>

namespace pxk::hosts {

std::string hugging_face();     // PXK_HF_HOST, default "huggingface.co"
std::string hf_mirror();        // PXK_HF_MIRROR_HOST, default "hf-mirror.com"
std::string modelscope_web();   // PXK_MODELSCOPE_HOST, default "www.modelscope.cn"
std::string modelscope_files(); // PXK_MODELSCOPE_FILE_HOST
std::string release();          // PXK_RELEASE_HOST, default "github.com"
std::string arena_origin();     // PXK_ARENA_ORIGIN
std::string arena_agent_url();  // PXK_ARENA_AGENT_URL (the built-in A2A endpoint)

}  // namespace pxk::hosts
