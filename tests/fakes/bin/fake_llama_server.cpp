// A stand-in for llama.cpp's `llama-server`, close enough to the real one for deploy tests; pxk
// starts it as it would the real program (tests/fakes/README.md, "Fakes that pxk starts").
//
//   fake_llama_server -m <model> --host <host> --port <port> [--alias <name>] [other arguments…]
//
// Behaves like the real program where the deploy path can tell:
// - writes everything to stderr (stdout stays empty);
// - exits 1 with the real last log lines when the model file is missing or the port cannot be
//   bound (a port another program listens on is never shared);
// - with `--port 0`, listens on a port the system picks and names it in its log lines and its
//   port file, so that a test that starts it itself never races another program for a port;
// - answers every request with 503 "Loading model" while "loading", then `/health` with 200;
// - answers `/v1/chat/completions` with `usage` and `timings`, and `/v1/models` (and `/models`)
//   with the alias.
// Script (routes are request paths, any method): scripted replies come before all of that.
// Settings: `loading_polls`, how many requests get the 503 before it is ready (default 1); `start`,
// {"exit": N}: log the real lines of a model that cannot be loaded and exit N.
#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/path_text.hpp"
#include "fakes/child/child.hpp"
#include "fakes/standalone/service.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pxk::fakes::standalone::Call;
using pxk::fakes::standalone::FakeService;

namespace {

void log_line(const std::string& line) {
  std::cerr << line << std::endl;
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

void check(const std::string& key, const json& v) {
  if (key == "loading_polls" && (!v.is_number_integer() || v.get<long>() < 0)) {
    throw std::invalid_argument("loading_polls: a count of requests");
  }
  if (key == "start" &&
      (!v.is_object() || !v.contains("exit") || !v["exit"].is_number_integer() || v.size() != 1)) {
    throw std::invalid_argument("start: {\"exit\": code}");
  }
}

json error_body(int code, const std::string& message, const std::string& type) {
  return {{"error", {{"code", code}, {"message", message}, {"type", type}}}};
}

json models_answer(const std::string& alias) {
  const json model = {{"id", alias},
                      {"aliases", json::array({alias})},
                      {"object", "model"},
                      {"owned_by", "llamacpp"},
                      {"meta", {{"n_ctx", 8192}}}};
  return {{"models", json::array({{{"name", alias}, {"model", alias}}})},
          {"object", "list"},
          {"data", json::array({model})}};
}

json chat_answer(const std::string& alias) {
  return {
      {"choices",
       json::array(
           {{{"finish_reason", "stop"},
             {"index", 0},
             {"message", {{"role", "assistant"}, {"content", " 我是一个用于测试的小模型。\n"}}}}})},
      {"created", 1766300000},
      {"model", alias},
      {"object", "chat.completion"},
      {"usage", {{"completion_tokens", 12}, {"prompt_tokens", 20}, {"total_tokens", 32}}},
      {"timings", {{"prompt_n", 20}, {"predicted_n", 12}, {"predicted_per_second", 42.5}}}};
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as UTF-8 on every platform (a Windows argv is in the ANSI code page), as the
  // real program reads them.
  std::vector<std::string> words = pxk::fakes::child::arguments(argc, argv);
  words.insert(words.begin(), argc > 0 ? argv[0] : "");
  std::vector<char*> utf8_argv;
  for (std::string& w : words) utf8_argv.push_back(w.data());
  utf8_argv.push_back(nullptr);
  argc = static_cast<int>(words.size());
  argv = utf8_argv.data();

  FakeService service("fake_llama_server", {.settings = {"loading_polls", "start"},
                                            .queues = {},
                                            .routes = {},
                                            .reply_keys = {},
                                            .check = check});
  if (int bad = service.start_from_environment(argc, argv)) return bad;
  log_line("build: 9821 (fake) with cc for x86_64-linux-gnu");

  Options opt;
  if (!parse(argc, argv, opt)) return 1;
  if (opt.alias.empty()) opt.alias = pxk::path_text(pxk::path_from_utf8(opt.model).filename());

  std::error_code ec;
  if (opt.model.empty() || !fs::is_regular_file(pxk::path_from_utf8(opt.model), ec)) {
    log_line("llama_model_load: error loading model: failed to open " + opt.model);
    log_line("common_init_from_params: failed to load model '" + opt.model + "'");
    log_line("srv    load_model: failed to load model, '" + opt.model + "'");
    return 1;
  }
  if (const json start = service.script().setting("start"); start.is_object()) {
    log_line("llama_model_load: error loading model: invalid magic characters");
    log_line("main: exiting due to model loading error");
    return start["exit"].get<int>();
  }

  if (!service.bind(opt.host, opt.port)) {
    log_line("start: couldn't bind HTTP server socket, hostname: " + opt.host +
             ", port: " + std::to_string(opt.port));
    return 1;
  }
  const std::string port = std::to_string(service.port());
  log_line("main: HTTP server is listening, hostname: " + opt.host + ", port: " + port);
  log_line("main: server is listening on http://" + opt.host + ":" + port);

  const json polls = service.script().setting("loading_polls");
  std::atomic<long> loading_left{polls.is_null() ? 1 : polls.get<long>()};
  return service.serve([&](Call& call) {
    const std::string& path = call.req.path;
    const json reply = service.script().next_reply(path);
    service.pause(reply);
    if (FakeService::answers(reply)) {
      FakeService::write(reply, call.res);
      return;
    }
    FakeService::add_headers(reply, call.res);
    long left = loading_left.load();
    while (left > 0 && !loading_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) {
      FakeService::write_json(call.res, 503, error_body(503, "Loading model", "unavailable_error"));
      call.res.set_header("Connection", "close");
      return;
    }
    if (call.req.method == "GET" && path == "/health") {
      FakeService::write_json(call.res, 200, {{"status", "ok"}});
    } else if (call.req.method == "GET" && (path == "/v1/models" || path == "/models")) {
      FakeService::write_json(call.res, 200, models_answer(opt.alias));
    } else if (call.req.method == "POST" &&
               (path == "/v1/chat/completions" || path == "/chat/completions")) {
      if (json::parse(call.req.body, nullptr, false).is_discarded()) {
        FakeService::write_json(call.res, 500,
                                error_body(500, "Failed to parse JSON", "server_error"));
        return;
      }
      log_line("srv  log_server_r: request: POST " + path + " 127.0.0.1 200");
      FakeService::write_json(call.res, 200, chat_answer(opt.alias));
    } else {
      FakeService::write_json(call.res, 404, error_body(404, "File Not Found", "not_found_error"));
    }
  });
}
