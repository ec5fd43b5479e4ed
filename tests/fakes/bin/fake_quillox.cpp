// A fake Quillox server for deploy tests: `fake_quillox <install folder>`, started by pxk as it
// would the real one (tests/fakes/README.md, "Fakes that pxk starts").
//
// Like the real server it reads `config.json` in the folder named by its one argument and listens
// on its `port` (always on 127.0.0.1, whatever `host` says); a `port` of 0 takes one that the
// system picks, named in its port file (for a test that starts it itself). Its own answers:
//   GET  /live                    200 "ok"
//   POST /api/v1/install          an event stream (text/event-stream, chunked) of progress to 100%
//   POST /api/v1/pull             the same
//   POST /api/v1/load             {"status":"success"}
//   POST /v1/chat/completions     a completion answer "你好"
// and 404 for anything else. Scripted replies come before them; a reply of the two stream routes
// may carry `chunks` (texts, each sent as its own HTTP chunk) and `end`: "done" (the stream ends
// cleanly, the default), "cut" (the connection closes without the final chunk) or "stall" (nothing
// more is sent while the client stays). Setting `start`: {"exit": N} ends it before it binds, with
// a line on standard error; {"delay_ms": N} waits that long before binding. Its start record holds
// `config`, the text of config.json as read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.hpp"
#include "fakes/standalone/service.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pxk::fakes::standalone::Call;
using pxk::fakes::standalone::FakeService;

namespace {

const std::vector<std::string> kRoutes = {"/live", "/api/v1/install", "/api/v1/pull",
                                          "/api/v1/load", "/v1/chat/completions"};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void check(const std::string& key, const json& v) {
  const auto bad = [&](const std::string& what) { throw std::invalid_argument(key + ": " + what); };
  if (key == "start") {
    if (!v.is_object()) bad("{\"exit\": code} or {\"delay_ms\": N}");
    for (const auto& [k, n] : v.items()) {
      if ((k != "exit" && k != "delay_ms") || !n.is_number_integer()) {
        bad("{\"exit\": code} or {\"delay_ms\": N}");
      }
    }
  }
  if (key == "reply") {
    if (v.contains("chunks")) {
      if (!v["chunks"].is_array()) bad("`chunks` is a list of texts");
      for (const auto& c : v["chunks"]) {
        if (!c.is_string()) bad("`chunks` is a list of texts");
      }
    }
    if (v.contains("end") && v["end"] != "done" && v["end"] != "cut" && v["end"] != "stall") {
      bad("`end` is \"done\", \"cut\" or \"stall\"");
    }
  }
}

std::string progress_stream(const std::string& what) {
  std::string s;
  for (int done : {50, 100}) {
    s.append("event: progress\ndata: {\"file\":\"")
        .append(what)
        .append("\",\"bytes_downloaded\":")
        .append(std::to_string(done))
        .append(",\"bytes_total\":100}\n\n");
  }
  return s + "event: complete\ndata: {}\n\n";
}

// A stream route's answer: the scripted chunks (or the fake's own progress) and its end.
void stream(const FakeService& service, const json& reply, const std::string& what,
            httplib::Response& res) {
  auto chunks = std::make_shared<std::vector<std::string>>();
  if (reply.contains("chunks")) {
    for (const auto& c : reply["chunks"]) chunks->push_back(c.get<std::string>());
  } else {
    chunks->push_back(progress_stream(what));
  }
  const std::string end = reply.value("end", std::string("done"));
  res.status = reply.value("status", 200);
  FakeService::add_headers(reply, res);
  res.set_chunked_content_provider(
      "text/event-stream",
      [&service, chunks, end, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        if (next < chunks->size()) {
          const std::string& c = (*chunks)[next++];
          return sink.write(c.data(), c.size());
        }
        if (end == "cut") return false;
        if (end == "stall") {
          for (int i = 0; i < 600 && sink.is_writable() && !service.stopping(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          return false;
        }
        sink.done();
        return true;
      });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const fs::path folder = argv[1];
  const std::string config_text = read_text(folder / "config.json");

  FakeService service("fake_quillox", {.settings = {"start"},
                                       .queues = {},
                                       .routes = kRoutes,
                                       .reply_keys = {"chunks", "end"},
                                       .check = check});
  if (int bad = service.start_from_environment(argc, argv, {{"config", config_text}})) return bad;

  const json config = json::parse(config_text, nullptr, false);
  if (!config.is_object() || !config.contains("port") || !config["port"].is_number_unsigned()) {
    std::fprintf(stderr, "fake_quillox: no port in %s\n",
                 pxk::path_text(folder / "config.json").c_str());
    return 3;
  }
  const int port = config["port"].get<int>();

  const json start = service.script().setting("start");
  if (start.is_object() && start.contains("exit")) {
    std::fprintf(stderr, "fake_quillox: start fails as scripted\n");
    return start["exit"].get<int>();
  }
  if (start.is_object() && start.contains("delay_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(start["delay_ms"].get<long>()));
  }

  if (!service.bind("127.0.0.1", port)) {
    std::fprintf(stderr, "fake_quillox: cannot bind 127.0.0.1:%d\n", port);
    return 4;
  }
  std::fprintf(stderr, "fake_quillox listening on 127.0.0.1:%d\n", service.port());
  return service.serve([&](Call& call) {
    const std::string& path = call.req.path;
    const bool known = std::find(kRoutes.begin(), kRoutes.end(), path) != kRoutes.end();
    const json reply = known ? service.script().next_reply(path) : json();
    service.pause(reply);
    const bool streams = path == "/api/v1/install" || path == "/api/v1/pull";
    const int status = reply.is_object() ? reply.value("status", 200) : 200;
    if (streams && call.req.method == "POST" && status >= 200 && status <= 299) {
      stream(service, reply.is_object() ? reply : json::object(),
             path == "/api/v1/install" ? "llama-vulkan.zip" : "model.gguf", call.res);
      return;
    }
    if (FakeService::answers(reply)) {
      FakeService::write(reply, call.res);
      return;
    }
    FakeService::add_headers(reply, call.res);
    if (call.req.method == "GET" && path == "/live") {
      call.res.set_content("ok", "text/plain");
    } else if (call.req.method == "POST" && path == "/api/v1/load") {
      call.res.set_content(R"({"status":"success"})", "application/json");
    } else if (call.req.method == "POST" && path == "/v1/chat/completions") {
      call.res.set_content(
          R"({"choices":[{"message":{"role":"assistant","content":"你好"}}],)"
          R"("usage":{"completion_tokens":3},"timings":{"predicted_per_second":42.5}})",
          "application/json");
    } else {
      call.res.status = 404;
      call.res.set_content("not found", "text/plain");
    }
  });
}
