// Sample reply documents of each kind, for turns that name a kind and leave the rest to the fake.
#include "arena.hpp"

namespace pxk::fakes::arena {

using nlohmann::json;

namespace {

// Builds one entry of a "steps" list, as used by the plan and fix samples. Steps made here do not
// need admin rights; a turn that wants one that does must supply its own list, since merging
// replaces lists whole.
json step(const char* id, const char* title, const char* run, const char* expect) {
  return {{"id", id}, {"title", title}, {"run", run}, {"expect", expect}, {"needs_admin", false}};
}

json document(const std::string& kind) {
  if (kind == "plan") {
    return {{"title", "在本机部署 Qwen2.5 0.5B"},
            {"summary", "用 llama.cpp 在本机部署 Qwen2.5 0.5B（Q4_K_M）。"},
            {"engine", "llamacpp"},
            {"model", "qwen2.5-0.5b-instruct"},
            {"quantization", "Q4_K_M"},
            {"steps",
             json::array(
                 {step("s1", "检查显卡驱动", "Get-CimInstance Win32_VideoController", "列出显卡"),
                  step("s2", "部署模型", "pxk deploy --framework llamacpp --model qwen2.5-0.5b",
                       "服务已启动")})},
            {"endpoint", {{"base_url", "http://127.0.0.1:8080/v1"}, {"model", "qwen2.5-0.5b"}}}};
  }
  if (kind == "need_info") {
    // The summary and questions go with the input-required state that default_state() gives this
    // kind.
    return {{"summary", "还需要两项信息。"},
            {"questions", json::array({"您想部署哪个模型？", "显存有多大？"})}};
  }
  if (kind == "fix") {
    return {{"diagnosis", "显卡驱动版本过旧。"},
            {"fixes", json::array({{{"id", "f1"},
                                    {"label", "更新显卡驱动"},
                                    {"steps", json::array({step("s1", "下载并安装驱动",
                                                                "winget install Norvane.Driver",
                                                                "驱动已更新")})}}})}};
  }
  if (kind == "answer") {
    // json::array() spells out an empty list, which bare braces would not give; a reader that
    // expects lists here would otherwise meet another type.
    return {{"answer", "Vulkan 后端可以在这块显卡上运行。"},
            {"citations", json::array()},
            {"sources", json::array()}};
  }
  if (kind == "options") {
    // The sample has one recommended and one other option, so both values of the flag occur.
    return {{"stage", "framework"},
            {"question", "请选择推理框架"},
            {"options", json::array({{{"name", "llamacpp"},
                                      {"recommended", true},
                                      {"description", "llama.cpp 的 llama-server"},
                                      {"reason", "显存占用小"}},
                                     {{"name", "quillox"},
                                      {"recommended", false},
                                      {"description", "Quillox 服务"},
                                      {"reason", "功能更多"}}})}};
  }
  if (kind == "result") return {{"summary", "会话已结束。"}};
  // The last return serves "error" and also any kind without a branch above, so a kind added to
  // is_reply_kind() needs its own branch or its document will carry an error's members.
  return {{"error", "internal"}, {"message", "Pexara Arena 内部错误"}};
}

}  // namespace

// The script check uses this list to refuse unknown kinds before they reach document(), where they
// would pass as errors. Keep it in step with the branches there and with the message in
// check_turn().
bool is_reply_kind(const std::string& kind) {
  for (const char* k : {"plan", "need_info", "fix", "answer", "options", "result", "error"}) {
    if (kind == k) return true;
  }
  return false;
}

json reply_document(const std::string& kind) {
  json doc = {{"schema", "pexararun." + kind + "/v1"}};
  // The members are added after "schema", so kind "plan" gives "pexararun.plan/v1" followed by the
  // plan's own members. A branch that returned a "schema" of its own would overwrite this one.
  doc.update(document(kind));
  return doc;
}

}  // namespace pxk::fakes::arena
