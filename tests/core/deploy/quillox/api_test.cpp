/*
 * Runs post_stream and load_model against a scripted fake server on a local port. The checks cover
 * the events handed to the sink, the text of the thrown Error, and the paths and bodies the server
 * recorded. A stream test scripts its route through answer(), usually by way of pull(), makes the
 * call, and then compares. The events list grows across calls within one test, while gtest builds
 * a fresh fixture, and so a fresh server and list, for each test.
 */
#include "core/deploy/quillox/api.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "support/fake_quillox.hpp"
#include "support/scoped_env.hpp"

namespace pxk::deploy::quillox {
namespace {

using nlohmann::json;
using testing::RunningQuillox;
using testing::TempDir;

// The empty line at the end closes the block; without it the reader would still be waiting for
// more lines.
std::string progress(const std::string& file, uint64_t done, uint64_t total) {
  return "event: progress\ndata: " +
         json{{"file", file}, {"bytes_downloaded", done}, {"bytes_total", total}}.dump() + "\n\n";
}
const std::string kComplete = "event: complete\ndata: {}\n\n";

class ManagementApi : public ::testing::Test {
 protected:
  // Must stay above server, whose initializer uses its path; members are destroyed in reverse
  // order, so the server also goes before its directory.
  TempDir dir;
  RunningQuillox server{dir.path() / "server"};
  std::vector<Event> events;
  ProgressSink sink = [this](Event e) { events.push_back(std::move(e)); };

  // The server's answer at `route` from now on.
  void answer(const std::string& route, const json& reply) {
    server.replace_script({{"routes", {{route, {{"always", reply}}}}}});
  }
  // The requests the server received, in order, the readiness checks (GET /live) left out.
  std::vector<fakes::RecordedRequest> requests() const {
    std::vector<fakes::RecordedRequest> out = server.requests();
    std::erase_if(out, [](const fakes::RecordedRequest& r) { return r.path == "/live"; });
    return out;
  }

  // Runs the pull request with `stream` as the server's answer; returns its error, or "".
  std::string pull(const json& stream, const StreamOptions& options = {}) {
    // Events are not cleared here, so a caller that counts them has to allow for earlier calls.
    // Only Error is caught; any other exception escapes and gtest fails the test.
    answer("/api/v1/pull", stream);
    try {
      post_stream(server.port(), "/pull", "模型", pull_body("Qwen3-4B"), sink, options);
    } catch (const Error& e) {
      return e.joined();
    }
    return "";
  }
};

TEST_F(ManagementApi, ApiBase) {
  EXPECT_EQ(api_base(13405), "http://127.0.0.1:13405/api/v1");
}

TEST_F(ManagementApi, ProgressEventsInOrderAndTheBodiesSent) {
  answer("/api/v1/install", {{"chunks",
                              {progress("llama-b1.zip", 1, 0), "event: progress\ndata: {}\n\n",
                               progress("llama-b1.zip", 9, 9), kComplete}}});
  post_stream(server.port(), "/install", "后端", install_body("vulkan"), sink);
  // Three progress blocks give three events, and the complete block adds none. The text is the
  // label, a space and the file name, so a block with empty data still yields "后端 " with zeros. A
  // total of 0 below the done count passes through unchanged.
  const std::vector<Event> expected = {
      Event::make_progress({"后端 llama-b1.zip", 1, 0}),
      Event::make_progress({"后端 ", 0, 0}),
      Event::make_progress({"后端 llama-b1.zip", 9, 9}),
  };
  EXPECT_EQ(events, expected);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].path, "/api/v1/install");
  // Compared as exact text, so key order and spacing matter; the keys stand in alphabetical order,
  // which is how nlohmann::json stores objects by default.
  EXPECT_EQ(requests()[0].body, R"({"backend":"vulkan","recipe":"llamacpp","stream":true})");

  pull({{"chunks", {kComplete}}});
  EXPECT_EQ(requests().back().body, R"({"model_name":"Qwen3-4B","stream":true})");
}

TEST_F(ManagementApi, StreamOutcomes) {
  struct Case {
    std::string name;
    json stream;
    std::string error;
    size_t progress_events;
  };
  // A stream succeeds only if a finished complete block arrives and no error block does. Reading
  // goes on past complete, so later progress is still delivered, but a complete after an error
  // does not rescue the call. Two data lines are joined with nothing between them, hence
  // "diskfull".
  const std::vector<Case> cases = {
      {"crlf stream",
       {{"chunks",
         {"event: progress\r\ndata: {\"file\":\"m\"}\r\n\r\n",
          "event: complete\r\ndata: {}\r\n\r\n"}}},
       "",
       1},
      {"progress after complete still counts",
       {{"chunks", {kComplete, progress("m", 1, 2)}}},
       "",
       1},
      {"split across chunks",
       {{"chunks", {"event: pro", "gress\ndata: {\"fi", "le\":\"m\"}\n", "\n", kComplete}}},
       "",
       1},
      {"error block with text",
       {{"chunks",
         {progress("m", 1, 2), "event: error\ndata: {\"error\":\"磁盘已满\"}\n\n", kComplete}}},
       "模型 失败：磁盘已满",
       1},
      {"error block without json",
       {{"chunks", {"event: error\ndata: disk\ndata: full\n\n"}}},
       "模型 失败：diskfull",
       0},
      {"data without event is ignored",
       {{"chunks", {"data: {\"error\":\"x\"}\n\n", kComplete}}},
       "",
       0},
      {"ends without complete",
       {{"chunks", {progress("m", 1, 2)}}},
       "模型 未完成（连接提前结束）",
       1},
      {"complete without its blank line",
       {{"chunks", {"event: complete\ndata: {}\n"}}},
       "模型 未完成（连接提前结束）",
       0},
      {"404",
       {{"status", 404}, {"text", "no such model"}},
       "模型 失败 HTTP 404 Not Found：no such model",
       0},
      {"599", {{"status", 599}, {"text", ""}}, "模型 失败 HTTP 599 <unknown status code>：", 0},
  };
  for (const auto& c : cases) {
    // Without this the second case would count 2 events instead of 1, because the first case
    // already left one.
    events.clear();
    EXPECT_EQ(pull(c.stream), c.error) << c.name;
    EXPECT_EQ(events.size(), c.progress_events) << c.name;
  }
}

TEST_F(ManagementApi, CutConnectionIsTheClientsError) {
  // The block sent before the cut is still delivered. The message must differ from the one for a
  // stream that ends early but cleanly, so only the absence of that wording is checked.
  const std::string error = pull({{"chunks", {progress("m", 1, 2)}}, {"end", "cut"}});
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find("未完成"), std::string::npos) << error;
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ManagementApi, StalledStreamFailsAfterTheLimit) {
  // The limit applies both before the first byte and after some data has come. Each call really
  // waits out its second, and the first adds no events, so the later count of 1 needs no clearing.
  const StreamOptions options{.stall = std::chrono::seconds(1), .stop = {}};
  EXPECT_EQ(pull({{"chunks", json::array()}, {"end", "stall"}}, options),
            "模型 中断：1 秒没有收到数据");
  EXPECT_EQ(events.size(), 0u);
  EXPECT_EQ(pull({{"chunks", {progress("m", 1, 2)}}, {"end", "stall"}}, options),
            "模型 中断：1 秒没有收到数据");
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ManagementApi, LoadRequest) {
  load_model(server.port(), "Qwen3-4B", "vulkan");
  load_model(server.port(), "Qwen3-4B", "auto");
  load_model(server.port(), "Qwen3-4B", "Auto");
  // Copied before failure() below sends more load requests. Only the exact lowercase "auto" leaves
  // the backend key out; "Auto" is sent on as a backend name.
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/api/v1/load");
  EXPECT_EQ(seen[0].body, R"({"llamacpp_backend":"vulkan","model_name":"Qwen3-4B"})");
  EXPECT_EQ(seen[1].body, R"({"model_name":"Qwen3-4B"})");
  EXPECT_EQ(seen[2].body, R"({"llamacpp_backend":"Auto","model_name":"Qwen3-4B"})");

  const auto failure = [&](int status, const std::string& body) {
    answer("/api/v1/load", {{"status", status}, {"text", body}});
    try {
      load_model(server.port(), "Qwen3-4B", "vulkan");
    } catch (const Error& e) {
      return e.joined();
    }
    return std::string("no error");
  };
  // A body that is not JSON is reported as null, so the HTML never reaches the message. A JSON
  // body is written out again in compact form, which drops the spaces of the 400 reply. The empty
  // 204 reply counts as success.
  EXPECT_EQ(failure(500, "<html>oops</html>"), "/load 失败 HTTP 500 Internal Server Error：null");
  EXPECT_EQ(failure(400, R"({ "error" : "bad backend" })"),
            R"(/load 失败 HTTP 400 Bad Request：{"error":"bad backend"})");
  EXPECT_EQ(failure(204, ""), "no error");
}

}  // namespace
}  // namespace pxk::deploy::quillox
