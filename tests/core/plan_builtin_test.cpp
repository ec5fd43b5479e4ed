/*
 * Pins down the plan that is embedded in the program, first as raw text and then as the Plan that
 * Plan::builtin makes from it and a Hosts value. The expected rows are written out here and
 * compared by position, so a change to the embedded plan, even of order, has to be repeated in
 * these tables. The last test shows that the host settings find their way into the addresses.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/error.hpp"
#include "core/plan.hpp"

// Declared at global scope, since inside the namespace it would name a different variable. The
// extern is needed because a const at namespace scope is otherwise local to its own source file.
extern const std::string_view pxk_embedded_builtin_plan_json;

namespace pxk {
namespace {

TEST(BuiltinPlan, EmbeddedTextHasCrlfLineEnds) {
  const std::string_view text = pxk_embedded_builtin_plan_json;
  // Stops here on an empty or cut-off text, before the checks that look inside it.
  ASSERT_GT(text.size(), 1000u);
  EXPECT_TRUE(text.starts_with("{\r\n  \"plan_version\": 1,\r\n"));
  size_t feeds = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++feeds;
    // The test for i > 0 comes first so that a line feed at byte 0 is reported without reading in
    // front of the text.
    EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
  }
  // Proves that the loop had line feeds to check; a text without them would pass it.
  EXPECT_GT(feeds, 200u);
}

TEST(BuiltinPlan, FrameworksPackagesAndService) {
  const Plan plan = Plan::builtin(Hosts::built_in());
  EXPECT_EQ(plan.plan_version, 1u);
  EXPECT_EQ(plan.source, "内置本地方案（A2A 接入前的占位，2026-11-25 按实测填写）");

  // The asserts on optional values and sizes end the test before anything missing is dereferenced
  // or indexed.
  ASSERT_TRUE(plan.cloud);
  EXPECT_EQ(plan.cloud->provider, "vuzovovuvir");
  EXPECT_EQ(plan.cloud->name, "Pexara Arena");
  EXPECT_EQ(plan.cloud->base_url, "https://arena.pexara.example/api/llm/v1");
  EXPECT_EQ(plan.cloud->register_url, "https://arena.pexara.example/login");
  EXPECT_EQ(plan.cloud->assistant_model, "DeepSeek-V4-Flash");

  // One expected row; the std::string fields of the plan are compared with these pointers by
  // content.
  struct F {
    const char *id, *name, *status;
    bool recommended, uses_quillox;
  };
  const F frameworks[] = {
      {"quillox", "Quillox", "supported", true, true},
      {"llamacpp-vulkan", "llama.cpp 官方 Windows 包（Vulkan）", "supported", false, false},
      {"ollama", "Ollama（接入已安装的）", "coming", false, false},
      {"lmstudio", "LM Studio（接入已安装的）", "coming", false, false},
  };
  ASSERT_EQ(plan.frameworks.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(plan.frameworks[i].id, frameworks[i].id);
    EXPECT_EQ(plan.frameworks[i].name, frameworks[i].name);
    EXPECT_EQ(plan.frameworks[i].status, frameworks[i].status);
    EXPECT_EQ(plan.frameworks[i].recommended, frameworks[i].recommended);
    EXPECT_EQ(plan.frameworks[i].uses_quillox, frameworks[i].uses_quillox);
  }
  EXPECT_EQ(plan.frameworks[0].description,
            "Norvane 官方本地推理服务，自动选择 Tessik / Vulkan / NPU 后端，一个地址兼容 OpenAI、"
            "Anthropic、Ollama 接口");
  // An id that the plan lacks gives a null pointer, not an exception.
  EXPECT_EQ(plan.find_framework("llamacpp-cpu"), nullptr);

  EXPECT_EQ(plan.quillox.version, "2026.47.1");
  EXPECT_EQ(plan.quillox.default_port, 13405);
  EXPECT_EQ(plan.quillox.windows_x64.url,
            "https://github.com/quillox-sdk/quillox/releases/download/v2026.47.1/"
            "quillox-embeddable-2026.47.1-windows-x64.zip");
  EXPECT_EQ(plan.quillox.windows_x64.sha256,
            "1bfa0673cc5e3a4c7ae69c0294331318eac2f200c2f525a478949000fc3070c7");
  EXPECT_EQ(plan.quillox.windows_x64.size, 6186723u);
  // Dumped as compact JSON with sorted keys, so a single comparison covers the names, the values
  // and the absence of further keys.
  EXPECT_EQ(nlohmann::json(plan.quillox.config).dump(),
            R"({"broadcast":false,"default_model_source":"modelscope","host":"127.0.0.1"})");

  EXPECT_EQ(plan.llamacpp.version, "b12109");
  EXPECT_EQ(plan.llamacpp.default_port, 13406);
  // The order counts: "-ngl" and "-c" are each followed by their value.
  EXPECT_EQ(plan.llamacpp.default_args,
            (std::vector<std::string>{"--jinja", "-ngl", "999", "-c", "8192"}));
  ASSERT_EQ(plan.llamacpp.windows_x64.size(), 2u);
  // at() throws if the key is missing, which fails the test. The reference points into plan, which
  // outlives it.
  const Artifact& vulkan = plan.llamacpp.windows_x64.at("vulkan");
  EXPECT_EQ(vulkan.url,
            "https://github.com/ggml-org/llama.cpp/releases/download/b12109/"
            "llama-b12109-bin-win-vulkan-x64.zip");
  EXPECT_EQ(vulkan.sha256, "ed1d85207f58a292b5e9b9b529ecd4439bb8a60c5460dab0c137ef94d4322f2a");
  EXPECT_EQ(vulkan.size, 37661160u);
  const Artifact& cpu = plan.llamacpp.windows_x64.at("cpu");
  EXPECT_EQ(cpu.url,
            "https://github.com/ggml-org/llama.cpp/releases/download/b12109/"
            "llama-b12109-bin-win-cpu-x64.zip");
  EXPECT_EQ(cpu.sha256, "3486d0092a14dfec4ceae090649cfff4930c73242f01f318aac508b92de58e5d");
  EXPECT_EQ(cpu.size, 24709432u);
}

TEST(BuiltinPlan, Models) {
  const Plan plan = Plan::builtin(Hosts::built_in());
  // The rows below are filled by position, so the order of these fields must match them.
  struct M {
    const char *id, *name;
    // Whole numbers are exact in a double, so plain equality is enough.
    double min_memory_gb;
    bool recommended;
    const char *quillox_name, *repo, *file;
    // Needs 64 bits: the largest file has 63,387,346,208 bytes, far above the 32-bit limit of
    // 4,294,967,295.
    uint64_t size;
    const char* sha256;
  };
  const M models[] = {
      {"qwen3.5-0.8b", "Qwen3.5 0.8B（试跑用）", 4, false, "Qwen3.5-0.8B-GGUF",
       "unsloth/Qwen3.5-0.8B-GGUF", "Qwen3.5-0.8B-UD-Q4_K_XL.gguf", 558772480ULL,
       "3177ebd67afe4438374da19e690bc1b98756f7e0fea9240e1be404336156a7b5"},
      {"qwen3.5-4b", "Qwen3.5 4B", 8, true, "Qwen3.5-4B-GGUF", "unsloth/Qwen3.5-4B-GGUF",
       "Qwen3.5-4B-UD-Q4_K_XL.gguf", 2912109728ULL,
       "b252c5610a42ca82d20fe2a12813e9d069eed89292907e26c783eeb0bc961bc7"},
      {"qwen3.5-9b", "Qwen3.5 9B", 12, false, "Qwen3.5-9B-GGUF", "unsloth/Qwen3.5-9B-GGUF",
       "Qwen3.5-9B-UD-Q4_K_XL.gguf", 5966095584ULL,
       "6f5d30666c2d8ae16a306e616d95341dcf3cc46810df84d7e6f5a7d1e4c1b293"},
      {"gemma-4-12b", "Gemma 4 12B", 12, false, "Gemma-4-12B-it-GGUF",
       "unsloth/gemma-4-12b-it-GGUF", "gemma-4-12b-it-Q4_K_M.gguf", 7121861440ULL,
       "0a270ec9fe6b34f4a0d33992b6135117b484ebc4766ab76b51d4ae8c457e4c42"},
      {"gpt-oss-20b", "gpt-oss 20B", 16, false, "gpt-oss-20b-mxfp4-GGUF",
       "ggml-org/gpt-oss-20b-GGUF", "gpt-oss-20b-MXFP4.gguf", 12109566624ULL,
       "27cd6c432c7672cb812a92f611cf3ba7bbc35928262bb1e1253ff4ee6ae35901"},
      {"qwen3.6-35b-a3b", "Qwen3.6 35B-A3B", 32, true, "Qwen3.6-35B-A3B-GGUF",
       "unsloth/Qwen3.6-35B-A3B-GGUF", "Qwen3.6-35B-A3B-UD-Q4_K_XL.gguf", 22360456160ULL,
       "707a55a8a4397ecde44de0c499d3e68c1ad1d240d1da65826b4949d1043f4450"},
      {"qwen3-coder-30b-a3b", "Qwen3 Coder 30B-A3B", 32, false, "Qwen3-Coder-30B-A3B-Instruct-GGUF",
       "unsloth/Qwen3-Coder-30B-A3B-Instruct-GGUF", "Qwen3-Coder-30B-A3B-Instruct-Q4_K_M.gguf",
       18556689568ULL, "fadc3e5f8d42bf7e894a785b05082e47daee4df26680389817e2093056f088ad"},
      {"qwen3.8-27b", "Qwen3.8 27B", 32, false, "Qwen3.8-27B-GGUF", "unsloth/Qwen3.8-27B-GGUF",
       "Qwen3.8-27B-UD-Q4_K_XL.gguf", 17659407264ULL,
       "2a5f3565f39cf885103da591182c1266da64745737b42b452fd3e675369f1211"},
      {"gpt-oss-120b", "gpt-oss 120B", 96, false, "gpt-oss-120b-mxfp-GGUF",
       "ggml-org/gpt-oss-120b-GGUF", "gpt-oss-120b-MXFP4.gguf", 63387346208ULL,
       "582bd40f6886200101f4c4ed9f25f3fe80cc14c86e9e2b37746cd8904a0c622d"},
  };
  ASSERT_EQ(plan.models.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    const Model& m = plan.models[i];
    // Names the model in failure messages, which would otherwise show only the shared line.
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.id, models[i].id);
    EXPECT_EQ(m.name, models[i].name);
    EXPECT_EQ(m.min_memory_gb, models[i].min_memory_gb);
    EXPECT_EQ(m.recommended, models[i].recommended);
    // No built-in model brings its own llama.cpp arguments, though each must have a note.
    EXPECT_TRUE(m.llamacpp_args.empty());
    EXPECT_FALSE(m.note.empty());
    // The path checks of both supported frameworks: a Quillox name and a model file.
    ASSERT_TRUE(m.quillox_name);
    EXPECT_EQ(*m.quillox_name, models[i].quillox_name);
    ASSERT_TRUE(m.gguf);
    EXPECT_EQ(m.gguf->source, "modelscope");
    EXPECT_EQ(m.gguf->repo, models[i].repo);
    EXPECT_EQ(m.gguf->file, models[i].file);
    EXPECT_EQ(m.gguf->size, models[i].size);
    EXPECT_EQ(m.gguf->sha256, models[i].sha256);
    // The address is put together from the host settings, the repository and the file name, always
    // with the revision master.
    EXPECT_EQ(m.gguf->download_url(Hosts::built_in()), std::string("https://www.modelscope.cn/models/") +
                                          models[i].repo + "/resolve/master/" + models[i].file);
  }
  // Notes are checked in full for the first model and by start and end for the last; the loop only
  // requires them not to be empty.
  EXPECT_EQ(plan.models[0].note, "约 0.6 GB，用来快速验证整条流程");
  EXPECT_TRUE(
      plan.models[8].note.starts_with("约 63.4 GB。OpenAI 开源大模型，需要 96 GB 以上内存（"));
  EXPECT_TRUE(plan.models[8].note.ends_with("128 GB 内存的迷你主机）"));
}

TEST(BuiltinPlan, GpuTable) {
  const Plan plan = Plan::builtin(Hosts::built_in());
  ASSERT_EQ(plan.gpu_ids.size(), 9u);
  std::set<std::string> gfx;
  int unified = 0;
  for (const auto& [key, row] : plan.gpu_ids) {
    // Five characters of "1f7b:" and four hex digits make nine. The digits must be lower case, and
    // the search starts at index 5 to skip the prefix.
    EXPECT_EQ(key.size(), 9u) << key;
    EXPECT_TRUE(key.starts_with("1f7b:")) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 5), std::string::npos) << key;
    EXPECT_FALSE(row.note.empty()) << key;
    gfx.insert(row.gfx);
    // The flag adds 0 or 1, so this counts the rows that have it set.
    unified += row.unified_memory;
  }
  // Nine rows share seven distinct values, so some cards map to the same one.
  EXPECT_EQ(gfx.size(), 7u);
  EXPECT_EQ(unified, 2);
}

TEST(BuiltinPlan, HostsAreTheGivenSettings) {
  // A setting is inserted as text: quotes in it cannot change the document.
  Hosts hosts = Hosts::built_in();
  // Put into JSON unescaped, the first quote would end the string and the rest would become a new
  // element. The expected address below still contains the quotes, which shows that the value
  // arrived whole.
  hosts.release = "127.0.0.1:8080\",\"x";
  hosts.arena_origin = "http://127.0.0.1:9";
  const Plan plan = Plan::builtin(hosts);
  EXPECT_EQ(plan.quillox.windows_x64.url,
            "https://127.0.0.1:8080\",\"x/quillox-sdk/quillox/releases/download/v2026.47.1/"
            "quillox-embeddable-2026.47.1-windows-x64.zip");
  EXPECT_EQ(plan.cloud->base_url, "http://127.0.0.1:9/api/llm/v1");
  // A plan made from other hosts leaves nothing behind: the next one built from the defaults has
  // the default address again.
  EXPECT_TRUE(
      Plan::builtin(Hosts::built_in()).quillox.windows_x64.url.starts_with("https://github.com/"));
}

}  // namespace
}  // namespace pxk
