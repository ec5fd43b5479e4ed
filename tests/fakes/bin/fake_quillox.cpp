// A fake Quillox server for deploy tests: `fake_quillox <install folder>`.
//
// Like the real server it reads `config.json` in the folder named by its one argument and listens
// on its `port` (always on 127.0.0.1, whatever `host` says). It serves:
//   GET  /live                    200 "ok"
//   POST /api/v1/install          an event stream (text/event-stream, chunked)
//   POST /api/v1/pull             an event stream
//   POST /api/v1/load             one JSON body
//   POST /v1/chat/completions     one JSON body (a completion answer)
// and 404 for anything else.
//
// Script: the environment variable PXK_FAKE_QUILLOX_SCRIPT names a JSON file, read afresh for every
// request, so a test can change the answers of a running server. Every key is optional:
//   {"start": {"exit": 1} | {"delay_ms": 500},         before binding: exit at once, or wait
//    "live":    {"status": 200, "body": "ok"},
//    "install": {"status": 200, "chunks": ["event: progress\ndata: {...}\n\n", ...],
//                "end": "done" | "cut" | "stall", "body": "…"},   body: for a status outside 2xx
//    "pull":    { same as install },
//    "load":    {"status": 200, "body": "{…}"},
//    "chat":    {"status": 200, "body": "{…}"}}
// A section holding "port": N or "pid": N applies only to the server on port N or with pid N
// (several servers may share one script). Streams send each chunk as its own HTTP chunk, then end
// cleanly ("done", the default), close the connection without the final chunk ("cut"), or send
// nothing more while the client stays ("stall").
//
// Record: PXK_FAKE_QUILLOX_LOG names a file to which one JSON line is appended per event:
//   {"kind":"start","args":[…],"cwd":"…","config":"<config.json as read>","pid":N}
//   {"kind":"listening","pid":N}                                 once bound, before serving
//   {"kind":"request","method":"POST","path":"/api/v1/pull","body":"…"}
//
// The server ends by itself when its install folder disappears (a test's temporary folder was
// removed) or after ten minutes, so a test that dies early leaves no process behind for long.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::mutex log_mu;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void record(const json& line) {
  const char* file = std::getenv("PXK_FAKE_QUILLOX_LOG");
  if (!file || !*file) return;
  std::lock_guard lock(log_mu);
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

json script() {
  const char* file = std::getenv("PXK_FAKE_QUILLOX_SCRIPT");
  if (!file || !*file) return json::object();
  json j = json::parse(read_text(file), nullptr, false);
  return j.is_object() ? j : json::object();
}

int my_port = 0;

// A section with a "port" or "pid" key applies only to the server on that port or with that pid.
json section(const std::string& name) {
  json s = script();
  auto it = s.find(name);
  if (it == s.end() || !it->is_object()) return json::object();
  if (it->contains("port") && (*it)["port"] != my_port) return json::object();
  if (it->contains("pid") && (*it)["pid"] != static_cast<int>(getpid())) return json::object();
  return *it;
}

void seen(const httplib::Request& req) {
  record({{"kind", "request"}, {"method", req.method}, {"path", req.path}, {"body", req.body}});
}

std::string default_stream(const std::string& what) {
  return "event: progress\ndata: {\"file\":\"" + what +
         "\",\"bytes_downloaded\":50,\"bytes_total\":100}\n\n"
         "event: progress\ndata: {\"file\":\"" +
         what +
         "\",\"bytes_downloaded\":100,\"bytes_total\":100}\n\n"
         "event: complete\ndata: {}\n\n";
}

void serve_plain(const json& s, int default_status, const std::string& default_body,
                 httplib::Response& res) {
  res.status = s.value("status", default_status);
  res.set_content(s.value("body", default_body), "application/json");
}

void serve_stream(const std::string& name, const std::string& what, httplib::Response& res) {
  json s = section(name);
  const int status = s.value("status", 200);
  if (status < 200 || status > 299) {
    res.status = status;
    res.set_content(s.value("body", std::string("{\"error\":\"no\"}")), "text/plain");
    return;
  }
  auto chunks = std::make_shared<std::vector<std::string>>();
  if (auto it = s.find("chunks"); it != s.end() && it->is_array()) {
    for (const auto& c : *it)
      if (c.is_string()) chunks->push_back(c.get<std::string>());
  } else {
    chunks->push_back(default_stream(what));
  }
  const std::string end = s.value("end", std::string("done"));
  res.status = status;
  res.set_chunked_content_provider(
      "text/event-stream",
      [chunks, end, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        if (next < chunks->size()) {
          const std::string& c = (*chunks)[next++];
          return sink.write(c.data(), c.size());
        }
        if (end == "cut") return false;
        if (end == "stall") {
          for (int i = 0; i < 600 && sink.is_writable(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::error_code ec;
  record({{"kind", "start"},
          {"args", args},
          {"cwd", fs::current_path(ec).string()},
          {"config", config_text},
          {"pid", static_cast<int>(getpid())}});

  json config = json::parse(config_text, nullptr, false);
  if (!config.is_object() || !config.contains("port") || !config["port"].is_number_unsigned()) {
    std::fprintf(stderr, "fake_quillox: no port in %s\n", (folder / "config.json").c_str());
    return 3;
  }
  const int port = config["port"].get<int>();
  my_port = port;

  json start = section("start");
  if (start.contains("exit")) {
    std::fprintf(stderr, "fake_quillox: start fails as scripted\n");
    return start.value("exit", 1);
  }
  if (int ms = start.value("delay_ms", 0); ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(1);
  // As the real server binds: its port may still hold closed connections of an earlier server
  // (in TIME_WAIT, when that one closed first), but never a second listener. This library's
  // default, SO_REUSEPORT, allows the latter and refuses the former.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Every request is recorded before its answer is sent, so a client that has its answer finds
  // the line written.
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404) seen(req);
  });
  server.Get("/live", [](const httplib::Request& req, httplib::Response& res) {
    seen(req);
    serve_plain(section("live"), 200, "ok", res);
  });
  server.Post("/api/v1/install", [](const httplib::Request& req, httplib::Response& res) {
    seen(req);
    serve_stream("install", "llama-vulkan.zip", res);
  });
  server.Post("/api/v1/pull", [](const httplib::Request& req, httplib::Response& res) {
    seen(req);
    serve_stream("pull", "model.gguf", res);
  });
  server.Post("/api/v1/load", [](const httplib::Request& req, httplib::Response& res) {
    seen(req);
    serve_plain(section("load"), 200, R"({"status":"success"})", res);
  });
  server.Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    seen(req);
    serve_plain(section("chat"), 200,
                R"({"choices":[{"message":{"role":"assistant","content":"你好"}}],)"
                R"("usage":{"completion_tokens":3},"timings":{"predicted_per_second":42.5}})",
                res);
  });

  std::thread watchdog([&server, folder] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::error_code e;
      if (!fs::exists(folder, e)) break;
    }
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.stop();
  });
  watchdog.detach();

  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "fake_quillox: cannot bind 127.0.0.1:%d\n", port);
    return 4;
  }
  std::fprintf(stderr, "fake_quillox listening on 127.0.0.1:%d\n", port);
  record({{"kind", "listening"}, {"pid", static_cast<int>(getpid())}});
  server.listen_after_bind();
  return 0;
}
