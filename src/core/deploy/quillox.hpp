#pragma once
// The Quillox path: installs the Quillox server, starts or reuses it, and has it install its
// backend and pull and load the model.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "core/deploy/events.hpp"
#include "core/deploy/quillox/api.hpp"
#include "core/deploy/request.hpp"
#include "core/plan.hpp"

namespace pxk::deploy::quillox {

// How long a recorded server may take to answer /live before it is not reused, and how long a
// started one may take before the start counts as failed.
inline constexpr std::chrono::seconds kReuseWait{2};
inline constexpr std::chrono::seconds kReadyTimeout{60};

// Deploys `model` on the Quillox server: `backend` is the llama.cpp backend the server installs
// and loads the model with ("auto": the server's own choice, no install), `port` the port for a
// server started here (ignored when a recorded server is reused). Records the deployment in
// state.json under "quillox".
//
// In order: the framework's deploy lock is taken (another Quillox deploy is waited for, see
// hold_framework). The package of the plan's version is installed unless its program is in place
// (downloaded and verified into the cache folder, unpacked beside the install folder, moved into
// place). The recorded Quillox server is reused when the process listening on its port
// is the recorded one, a quilloxd of the data home, and it answers /live within 2 s; a recorded
// server of ours that does not answer is ended first and its record dropped. Otherwise
// config.json is written and quilloxd started detached on the requested port or the first free
// one from the plan's default port, and must answer /live within 60 s, its answers counting only
// while it runs and listens on that port (checked again after the test chat). Then the server
// installs the backend, pulls and loads the model, and the test chat runs against it.
//
// Events: the wait for the lock (only while another Quillox deploy holds it); the package step and
// the download's events (only when installing); the reuse log event
// or the start step; the backend step and its progress (not for "auto"); the model step and its
// progress; the load step; the verification step.
//
// Throws pxk::Error: "这个模型暂不支持 Quillox 路径" (before anything else), "方案里的Quillox 版本
// 不是单个文件名：{version}", "压缩包里没有 quilloxd.exe" (the name of the platform),
// "找不到可用端口", "本地服务没有起来，日志：{log}" over the readiness error and the log's last
// lines (see not_up), the StartedServer texts when a started server is gone or not the listener
// after the test chat, the management API's texts, and the errors of the download, the unpacking,
// the start, the test chat and state.json unchanged. A server started by this call is recorded
// as soon as its process exists (StartedServer::record_start), and recorded again with the time
// after the test chat on success: a deploy that is interrupted, or fails while that server still
// runs, leaves it running and recorded (status lists it, stop ends it, the next deploy reuses or
// replaces it); one whose server has exited drops that record again. A reused server keeps
// running and keeps its record. Every wait goes through the context's clock; its stop token
// cancels the download, the waits and the server's requests.
DeployResult deploy(const Context& ctx, const Plan& plan, const Model& model,
                    std::string_view backend, std::optional<uint16_t> port,
                    const ProgressSink& sink);

}  // namespace pxk::deploy::quillox
