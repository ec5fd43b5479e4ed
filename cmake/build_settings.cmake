# Host names and addresses are settings of the build. Each one can be overridden at run time by
# the environment variable of the same name (see README, Configuration).
set(PXK_HF_HOST "huggingface.co" CACHE STRING "Hugging Face host")
set(PXK_HF_MIRROR_HOST "hf-mirror.com" CACHE STRING "Hugging Face community mirror host")
set(PXK_MODELSCOPE_HOST "www.modelscope.cn" CACHE STRING "ModelScope web host")
set(PXK_MODELSCOPE_FILE_HOST "modelscope.cn" CACHE STRING "ModelScope file host")
set(PXK_RELEASE_HOST "github.com" CACHE STRING "Release host")
set(PXK_ARENA_ORIGIN "https://arena.pexara.example" CACHE STRING "Pexara Arena origin")
set(PXK_ARENA_AGENT_URL "https://arena.pexara.example/a2a" CACHE STRING "Pexara Arena built-in A2A endpoint")

# Settings of the web page only (fixed when the page is joined; no run-time override): the
# program's source repository, the example OpenAI-compatible address of the settings dialog, and
# the names of the maker's integrated GPUs, any of which in a GPU's name (in any letter case) marks
# it integrated. The page's "terms" and "privacy" links lead to pages under PXK_ARENA_ORIGIN.
set(PXK_SOURCE_URL "https://github.com/pexara/deploy-helper" CACHE STRING "Source repository of the program")
set(PXK_LLM_EXAMPLE_URL "https://api.openai.com/v1" CACHE STRING "Example OpenAI-compatible address")
set(PXK_INTEGRATED_GPU_NAMES "880M;890M;780M;760M;740M;8060S;Norvane Graphics" CACHE STRING
  "Names of the maker's integrated GPUs (a list)")

set(PXK_BUILD_SETTING_DEFINES
  PXK_DEFAULT_HF_HOST="${PXK_HF_HOST}"
  PXK_DEFAULT_HF_MIRROR_HOST="${PXK_HF_MIRROR_HOST}"
  PXK_DEFAULT_MODELSCOPE_HOST="${PXK_MODELSCOPE_HOST}"
  PXK_DEFAULT_MODELSCOPE_FILE_HOST="${PXK_MODELSCOPE_FILE_HOST}"
  PXK_DEFAULT_RELEASE_HOST="${PXK_RELEASE_HOST}"
  PXK_DEFAULT_ARENA_ORIGIN="${PXK_ARENA_ORIGIN}"
  PXK_DEFAULT_ARENA_AGENT_URL="${PXK_ARENA_AGENT_URL}"
  PXK_VERSION="${PROJECT_VERSION}")
