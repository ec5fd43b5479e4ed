/*
 * Fills a Hosts by position from the build's macros, so their order must match the field order.
 */
#include "core/hosts.hpp"

namespace pxk {

Hosts Hosts::built_in() {
  return Hosts{PXK_DEFAULT_HF_HOST,         PXK_DEFAULT_HF_MIRROR_HOST,
               PXK_DEFAULT_MODELSCOPE_HOST, PXK_DEFAULT_MODELSCOPE_FILE_HOST,
               PXK_DEFAULT_RELEASE_HOST,    PXK_DEFAULT_ARENA_ORIGIN,
               PXK_DEFAULT_ARENA_AGENT_URL};
}

}  // namespace pxk
