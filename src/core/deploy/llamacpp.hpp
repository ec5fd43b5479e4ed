#pragma once
// The llama.cpp path: installs a llama.cpp release package, downloads the model's GGUF file and
// runs llama-server for it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/deploy/events.hpp"
#include "core/deploy/request.hpp"
#include "core/plan.hpp"

namespace pxk::deploy::llamacpp {

// "llamacpp-<backend>": the framework id under which a llama.cpp deployment is recorded.
std::string framework_id(std::string_view backend);

// How long a started llama-server may take to answer /health.
inline constexpr std::chrono::seconds kReadyTimeout{600};
// After ending the previous server: how often, and how far apart, its port is checked.
inline constexpr int kPortChecks = 20;
inline constexpr std::chrono::milliseconds kPortCheckPause{250};

// Deploys `model` with the package of `variant` ("vulkan", "cpu" …) on `port` (or a port of the
// path's choosing) and records it in state.json under "llamacpp-<variant>".
//
// In order: the framework's deploy lock is taken (another deploy of this variant is waited for,
// see hold_framework); the package is installed unless its program is already in place
// (downloaded and verified into the cache folder, unpacked beside the install folder, moved into
// place); the GGUF file is downloaded and verified; the previous server of this variant is ended,
// but only when its recorded process is still that server (a llama-server under the data home's
// llamacpp folder), and its record is dropped; a port is chosen (the old one preferred);
// llama-server is started detached with its log file; the path waits for /health and runs the
// test chat, both counting only while the started server runs and listens on its port (checked
// again after the test chat); the deployment is added to state.json, re-loaded under its lock so
// that changes made meanwhile are kept.
//
// Events: the wait for the lock (only while another deploy of the variant holds it), the package
// step (only when installing), the package download's events, the model step, the model
// download's events, the start step, the verification step.
//
// Throws pxk::Error: "这个模型暂不支持 llama.cpp 路径", "方案里没有 llama.cpp {variant} 包",
// "方案里的{what}不是单个文件名：{text}" (a plan text that would become a path component),
// "方案里的模型文件名不是仓库里的相对路径：{file}" (the model file, which may sit in a sub-folder
// of its repository and keeps that sub-folder below the GGUF folder), "压缩包里没有 {program}",
// "找不到可用端口", "llama-server 没有起来，日志：{log}" over the readiness error and the log's
// last lines (see not_up; a server that exits before it answers fails the wait at once), the
// StartedServer texts when the server is gone or not the listener after the test chat, and the
// errors of the downloads, the unpacking, the start, the test chat and state.json unchanged. The
// started server is recorded as soon as its process exists (StartedServer::record_start), and
// recorded again with the time after the test chat on success: a deploy that is interrupted, or
// fails while the server still runs, leaves it running and recorded (status lists it, stop ends
// it, the next deploy replaces it); one whose server has exited drops that record again. Every
// wait goes through the context's clock; its stop token cancels the downloads and the waits.
DeployResult deploy(const Context& ctx, const Plan& plan, const Model& model,
                    std::string_view variant, std::optional<uint16_t> port,
                    const ProgressSink& sink);

}  // namespace pxk::deploy::llamacpp
