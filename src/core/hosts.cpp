#include "core/hosts.hpp"

#include <cstdlib>

namespace pxk::hosts {
namespace {

std::string setting(const char* variable, const char* built_in) {
  const char* v = std::getenv(variable);
  return v && *v ? std::string(v) : std::string(built_in);
}

}  // namespace

std::string hugging_face() { return setting("PXK_HF_HOST", PXK_DEFAULT_HF_HOST); }
std::string hf_mirror() { return setting("PXK_HF_MIRROR_HOST", PXK_DEFAULT_HF_MIRROR_HOST); }
std::string modelscope_web() { return setting("PXK_MODELSCOPE_HOST", PXK_DEFAULT_MODELSCOPE_HOST); }
std::string modelscope_files() {
  return setting("PXK_MODELSCOPE_FILE_HOST", PXK_DEFAULT_MODELSCOPE_FILE_HOST);
}
std::string release() { return setting("PXK_RELEASE_HOST", PXK_DEFAULT_RELEASE_HOST); }
std::string arena_origin() { return setting("PXK_ARENA_ORIGIN", PXK_DEFAULT_ARENA_ORIGIN); }
std::string arena_agent_url() { return setting("PXK_ARENA_AGENT_URL", PXK_DEFAULT_ARENA_AGENT_URL); }

}  // namespace pxk::hosts
