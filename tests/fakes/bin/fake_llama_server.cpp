// A stand-in for llama.cpp's `llama-server`, close enough to the real one for deploy tests.
//
//   fake_llama_server -m <model> --host <host> --port <port> [--alias <name>] [other arguments…]
//
// Behaves like the real program where the deploy path can tell:
// - writes everything to stderr (stdout stays empty);
// - exits 1 with the real last log lines when the model file is missing or the port cannot be
//   bound;
// - answers every endpoint with 503 "Loading model" while "loading", then `/health` with 200;
// - answers `/v1/chat/completions` with `usage` and `timings`, and `/v1/models` (and `/models`)
//   with the alias.
// Before anything else it writes its argument vector as JSON to "<log file>.argv.json", the log
// file being whatever its standard error is redirected to (nothing is written when that is not a
// regular file). The JSON holds "program" (argv[0]), "args" (the rest), "cwd" and "pid".
//
// Steered by environment variables (inherited from the test through the deploy's detached start):
//   FAKE_LLAMA_MODE            "exit": log a model loading error and exit 1 at once;
//                              "never_ready": answer 503 forever;
//                              "chat_error": answer chat completions with 500;
//                              anything else or unset: normal.
//   FAKE_LLAMA_LOADING_POLLS   how many requests get the 503 before it is ready (default 1).
//   FAKE_LLAMA_LIFETIME_S      exits by itself after this many seconds (default 120), so that a
//                              crashed test leaves no server behind for long.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

long env_number(const char* name, long fallback) {
  const std::string v = env(name);
  if (v.empty()) return fallback;
  try {
    return std::stol(v);
  } catch (...) {
    return fallback;
  }
}

void log_line(const std::string& line) {
  std::cerr << line << std::endl;
}

// Where standard error goes, when that is a regular file.
std::string log_file() {
  std::error_code ec;
  const fs::path target = fs::read_symlink("/proc/self/fd/2", ec);
  if (ec || !fs::is_regular_file(target, ec)) return "";
  return target.string();
}

void write_argv(int argc, char** argv) {
  const std::string log = log_file();
  if (log.empty()) return;
  json doc = json::object();
  doc["program"] = argv[0];
  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  doc["args"] = args;
  std::error_code ec;
  doc["cwd"] = fs::current_path(ec).string();
  doc["pid"] = static_cast<long>(getpid());
  const std::string path = log + ".argv.json";
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << doc.dump(2, ' ', false, json::error_handler_t::replace);
  }
  std::rename(tmp.c_str(), path.c_str());
}

struct Options {
  std::string model;
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string alias;
};

// Arguments of the real program that take a value; every other argument is taken as a switch.
const std::set<std::string> kValued = {
    "-m",
    "--model",
    "--host",
    "--port",
    "-a",
    "--alias",
    "-ngl",
    "--n-gpu-layers",
    "--gpu-layers",
    "-c",
    "--ctx-size",
    "-t",
    "--threads",
    "--api-key",
    "-b",
    "--batch-size",
    "-ub",
    "--ubatch-size",
    "-np",
    "--parallel",
    "--temp",
    "-fa",
    "--flash-attn",
    "--chat-template",
    "-ctk",
    "--cache-type-k",
    "-ctv",
    "--cache-type-v",
    "--reasoning-format",
    "--reasoning-budget",
    "-n",
    "--n-predict",
    "--mmproj",
    "-ot",
    "--override-tensor",
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!kValued.count(a)) continue;
    if (i + 1 >= argc) {
      log_line("error: expected value for argument: " + a);
      return false;
    }
    const std::string v = argv[++i];
    if (a == "-m" || a == "--model") o.model = v;
    if (a == "--host") o.host = v;
    if (a == "-a" || a == "--alias") o.alias = v;
    if (a == "--port") {
      try {
        o.port = std::stoi(v);
      } catch (...) {
        log_line("error: invalid port: " + v);
        return false;
      }
    }
  }
  return true;
}

void json_answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

json error_body(int code, const std::string& message, const std::string& type) {
  return {{"error", {{"code", code}, {"message", message}, {"type", type}}}};
}

}  // namespace

int main(int argc, char** argv) {
  write_argv(argc, argv);
  log_line("build: 9821 (fake) with cc for x86_64-linux-gnu");

  Options opt;
  if (!parse(argc, argv, opt)) return 1;
  if (opt.alias.empty()) opt.alias = fs::path(opt.model).filename().string();

  const long lifetime = env_number("FAKE_LLAMA_LIFETIME_S", 120);
  std::thread([lifetime] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    log_line("fake: lifetime over, exiting");
    std::_Exit(0);
  }).detach();

  std::error_code ec;
  if (opt.model.empty() || !fs::is_regular_file(opt.model, ec)) {
    log_line("llama_model_load: error loading model: failed to open " + opt.model);
    log_line("common_init_from_params: failed to load model '" + opt.model + "'");
    log_line("srv    load_model: failed to load model, '" + opt.model + "'");
    return 1;
  }
  const std::string mode = env("FAKE_LLAMA_MODE");
  if (mode == "exit") {
    log_line("llama_model_load: error loading model: invalid magic characters");
    log_line("main: exiting due to model loading error");
    return 1;
  }

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(1);
  // Like the real program: a port another program listens on cannot be shared (this library's
  // default, SO_REUSEPORT, would let both bind it).
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  std::atomic<long> loading_left{mode == "never_ready" ? -1
                                                       : env_number("FAKE_LLAMA_LOADING_POLLS", 1)};
  server.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    long left = loading_left.load();
    if (left == 0) return httplib::Server::HandlerResponse::Unhandled;
    if (left > 0) loading_left.compare_exchange_strong(left, left - 1);
    json_answer(res, 503, error_body(503, "Loading model", "unavailable_error"));
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    json_answer(res, 200, {{"status", "ok"}});
  });
  const auto models = [&](const httplib::Request&, httplib::Response& res) {
    json model = {{"id", opt.alias},
                  {"aliases", json::array({opt.alias})},
                  {"object", "model"},
                  {"owned_by", "llamacpp"},
                  {"meta", {{"n_ctx", 8192}}}};
    json_answer(res, 200,
                {{"models", json::array({{{"name", opt.alias}, {"model", opt.alias}}})},
                 {"object", "list"},
                 {"data", json::array({model})}});
  };
  server.Get("/v1/models", models);
  server.Get("/models", models);
  const auto chat = [&](const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      json_answer(res, 500, error_body(500, "Failed to parse JSON", "server_error"));
      return;
    }
    if (mode == "chat_error") {
      json_answer(res, 500, error_body(500, "fake failure", "server_error"));
      return;
    }
    log_line("srv  log_server_r: request: POST /v1/chat/completions 127.0.0.1 200");
    json_answer(
        res, 200,
        {{"choices",
          json::array({{{"finish_reason", "stop"},
                        {"index", 0},
                        {"message",
                         {{"role", "assistant"}, {"content", " 我是一个用于测试的小模型。\n"}}}}})},
         {"created", 1766300000},
         {"model", opt.alias},
         {"object", "chat.completion"},
         {"usage", {{"completion_tokens", 12}, {"prompt_tokens", 20}, {"total_tokens", 32}}},
         {"timings", {{"prompt_n", 20}, {"predicted_n", 12}, {"predicted_per_second", 42.5}}}});
  };
  server.Post("/v1/chat/completions", chat);
  server.Post("/chat/completions", chat);

  if (!server.bind_to_port(opt.host, opt.port)) {
    log_line("start: couldn't bind HTTP server socket, hostname: " + opt.host +
             ", port: " + std::to_string(opt.port));
    return 1;
  }
  log_line("main: HTTP server is listening, hostname: " + opt.host +
           ", port: " + std::to_string(opt.port));
  log_line("main: server is listening on http://" + opt.host + ":" + std::to_string(opt.port));
  server.listen_after_bind();
  return 0;
}
