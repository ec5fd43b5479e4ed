#include "core/deploy/quillox.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "core/deploy/download.hpp"
#include "core/deploy/owner.hpp"
#include "core/deploy/quillox/config.hpp"
#include "core/deploy/support.hpp"
#include "core/deploy/verify.hpp"
#include "core/paths.hpp"
#include "core/state.hpp"

namespace pxk::deploy::quillox {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProgram = "quilloxd";

std::string live_url(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/live";
}

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The recorded server, when the process on its port is the recorded one, a quilloxd of the data
// home (any version) that began no later than the record: only such a process is "our server". An
// answer on that port from anything else is not ours to use or to end.
bool is_our_recorded_server(const Config& config, const Deployment& record) {
  if (record.pid == 0) return false;
  const auto owner = process::port_owner(record.port);
  if (!owner || owner->pid != record.pid) return false;
  const auto ours = [&config](const fs::path& exe) {
    return deploy::is_program_under(config, path_text(exe), paths::home_dir(config) / "quillox",
                                    paths::exe_name(kProgram));
  };
  return deploy::is_process_of(record.pid, ours, record.started_at);
}

struct ServerInUse {
  uint16_t port = 0;
  uint32_t pid = 0;
};

// Step of the reuse check: the recorded server when it is ours and answers in time. A recorded
// server of ours that does not answer is ended, so that it is not left running unrecorded once
// the new one is recorded.
std::optional<ServerInUse> reusable_server(const Context& ctx, const State& state,
                                           const ProgressSink& sink) {
  const auto it = std::find_if(state.deployments.begin(), state.deployments.end(),
                               [](const Deployment& d) { return d.framework == "quillox"; });
  if (it == state.deployments.end() || !is_our_recorded_server(ctx.config(), *it)) {
    return std::nullopt;
  }
  try {
    verify::wait_ready(ctx, live_url(it->port), std::nullopt, kReuseWait);
    return ServerInUse{it->port, it->pid};
  } catch (const Error&) {
    if (ctx.stop().stop_requested()) throw;
  }
  if (is_our_recorded_server(ctx.config(), *it)) {
    const Deployment ended = *it;
    try {
      process::kill_tree(ended.pid);
      emit(sink, Event::log("本地服务（端口 " + std::to_string(ended.port) +
                            "）没有响应，已结束进程 " + std::to_string(ended.pid)));
    } catch (const Error&) {
      // Gone meanwhile; the new server takes another port if the old one is still held.
    }
    // The record names no server any more, even if the new start fails. Only that very record
    // goes; one that another writer put there meanwhile stays.
    state::update(ctx.config(), [&](State& s) { state::remove_record(s.deployments, ended); });
  }
  return std::nullopt;
}

}  // namespace

DeployResult deploy(const Context& ctx, const Plan& plan, const Model& model,
                    std::string_view backend, std::optional<uint16_t> requested_port,
                    const ProgressSink& sink) {
  if (!model.quillox_name) throw Error("这个模型暂不支持 Quillox 路径");
  const std::string& served_model = *model.quillox_name;
  const std::string& version = plan.quillox.version;
  deploy::require_file_name("Quillox 版本", version);

  const Config& config = ctx.config();
  // From the look at the install folder (and the reuse check, which may end an unresponsive
  // recorded server) until the new record is written, no other Quillox deploy may install, end,
  // start or record a server; the one that waits finds the package installed.
  const os::FileLock framework_lock = deploy::hold_framework(ctx, "quillox", sink);
  const fs::path install_dir = paths::quillox_dir(config, version);
  const std::string program_name = paths::exe_name(kProgram);
  const fs::path program = install_dir / path_from_utf8(program_name);
  if (!exists_any(program)) {
    emit(sink, Event::step("下载本地推理引擎（Quillox " + version + "）"));
    const fs::path package_file =
        paths::cache_dir(config) /
        path_from_utf8("quillox-embeddable-" + version + "-windows-x64.zip");
    download::download_file(ctx, plan.quillox.windows_x64.url, plan.quillox.windows_x64.sha256,
                            package_file, "推理引擎", sink);
    deploy::install_unpacked(config, package_file, deploy::unpack_folder(install_dir), install_dir,
                             program_name);
  }

  const State state = State::load(config);
  const fs::path log_file = paths::logs_dir(config) / "quilloxd.log";
  // The record of the server in use, stamped now.
  const auto deployment_of = [&](const ServerInUse& in_use) {
    Deployment d;
    d.framework = "quillox";
    d.model = model.id;
    d.served_model = served_model;
    d.port = in_use.port;
    d.pid = in_use.pid;
    d.base_url = "http://127.0.0.1:" + std::to_string(in_use.port) + "/v1";
    d.started_at = state::unix_now();
    d.log_file = path_text(log_file);
    return d;
  };

  std::optional<deploy::StartedServer> started;
  ServerInUse server;
  if (auto reused = reusable_server(ctx, state, sink)) {
    server = *reused;
    emit(sink,
         Event::log("本地服务已在运行（端口 " + std::to_string(server.port) + "），直接复用"));
  } else {
    const uint16_t port =
        requested_port ? *requested_port : process::find_free_port(plan.quillox.default_port);
    if (port == 0) throw Error("找不到可用端口");
    if (auto kept = write_config(config, install_dir, plan, port)) {
      emit(sink, Event::log("config.json 不是 JSON 对象，原内容已另存为 " + path_text(*kept)));
    }
    emit(sink, Event::step("启动本地服务（端口 " + std::to_string(port) + "）"));
    paths::ensure_folder(config, paths::logs_dir(config));
    deploy::check_program(config, program);
    started.emplace(
        process::spawn_detached(program, {path_text(install_dir)}, install_dir, {}, log_file),
        std::string(kProgram), port, sink);
    server = ServerInUse{port, started->pid()};
    // Recorded now, not only after the test chat: an interrupted or failed deploy must not leave
    // a server running that no record names.
    started->record_start(config, deployment_of(server));
  }

  try {
    if (started) {
      try {
        verify::wait_ready(ctx, live_url(server.port), std::nullopt, kReadyTimeout,
                           started->watch());
      } catch (const Error& e) {
        throw deploy::not_up("本地服务没有起来，日志：" + path_text(log_file), e, log_file);
      }
    }

    const StreamOptions stream{.stall = kStreamStall, .stop = ctx.stop()};
    if (backend != "auto") {
      emit(sink, Event::step("安装 llama.cpp " + std::string(backend) + " 后端"));
      post_stream(server.port, "/install", "后端", install_body(backend), sink, stream);
    }
    emit(sink, Event::step("下载模型 " + model.name));
    post_stream(server.port, "/pull", "模型", pull_body(served_model), sink, stream);

    emit(sink, Event::step("加载模型"));
    load_model(server.port, served_model, backend, ctx.stop());

    emit(sink, Event::step("验证推理"));
    const std::string base_url = "http://127.0.0.1:" + std::to_string(server.port) + "/v1";
    ChatReply reply = verify::test_chat(ctx, base_url, served_model);
    // The answers count only if they were the started server's: it must still be the listener.
    if (started) started->require_serving();

    Deployment deployment = deployment_of(server);
    state::update(config, [&](State& s) { s.add_deployment(deployment); });
    return DeployResult{std::move(deployment), std::move(reply)};
  } catch (...) {
    if (started) started->forget_if_gone(config);
    throw;
  }
}

}  // namespace pxk::deploy::quillox
