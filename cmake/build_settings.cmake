# Host names and addresses are settings of the build. Each one can be overridden at run time by
# the environment variable of the same name (see README, Configuration).
set(PXK_HF_HOST "huggingface.co" CACHE STRING "Hugging Face host")
set(PXK_HF_MIRROR_HOST "hf-mirror.com" CACHE STRING "Hugging Face community mirror host")
set(PXK_MODELSCOPE_HOST "www.modelscope.cn" CACHE STRING "ModelScope web host")
set(PXK_MODELSCOPE_FILE_HOST "modelscope.cn" CACHE STRING "ModelScope file host")
set(PXK_RELEASE_HOST "github.com" CACHE STRING "Release host")
set(PXK_ARENA_ORIGIN "https://arena.pexara.example" CACHE STRING "Pexara Arena origin")
set(PXK_ARENA_AGENT_URL "https://arena.pexara.example/a2a" CACHE STRING "Pexara Arena built-in A2A endpoint")

set(PXK_BUILD_SETTING_DEFINES
  PXK_DEFAULT_HF_HOST="${PXK_HF_HOST}"
  PXK_DEFAULT_HF_MIRROR_HOST="${PXK_HF_MIRROR_HOST}"
  PXK_DEFAULT_MODELSCOPE_HOST="${PXK_MODELSCOPE_HOST}"
  PXK_DEFAULT_MODELSCOPE_FILE_HOST="${PXK_MODELSCOPE_FILE_HOST}"
  PXK_DEFAULT_RELEASE_HOST="${PXK_RELEASE_HOST}"
  PXK_DEFAULT_ARENA_ORIGIN="${PXK_ARENA_ORIGIN}"
  PXK_DEFAULT_ARENA_AGENT_URL="${PXK_ARENA_AGENT_URL}"
  PXK_VERSION="${PROJECT_VERSION}")
