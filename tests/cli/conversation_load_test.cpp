// The conversation routes of `pxk serve` under many requests at once: renames, ratings, restores,
// forks and listings of one conversation and of many. The service answers every request, every
// file stays readable, the list keeps its cap and order, and every rating is one whole line.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/json/record.hpp"
#include "server/conversation.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/running_service.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::AgentState;
using server::Session;
using server::Turn;

// Floods one service with 400 requests from 16 threads, then checks the files they leave behind.
// Worker threads only collect: failures go into a list under a mutex and accepted ratings into an
// atomic counter, and the main thread judges both after joining. Conversations are planted before
// the first request, so the service finds them already stored.
Session five_turns(const std::string& id, uint64_t updated) {
  Session s;
  s.id = id;
  s.title = "t";
  s.created = updated;
  s.updated = updated;
  for (int i = 0; i < 5; ++i) {
    Turn t;
    t.user = "u" + std::to_string(i);
    t.cards = {json{{"schema", "pexararun.plan/v1"}, {"session_id", "ctx-1"}}};
    s.turns.push_back(t);
    // Restore and fork take their state from the checkpoints, so each turn needs one.
    s.checkpoints.push_back(AgentState{});
  }
  return s;
}

TEST(ConversationLoad, ManyRequestsAtOnceLoseNoFileAndNoRatingLine) {
  RunningService service(static_cast<uint16_t>(own_port_block() + 45));
  const fs::path dir = service.home() / "conversations";
  fs::create_directories(dir);
  std::vector<std::string> ids;
  // More conversations than the 100 a listing returns, so the cap is in play from the start.
  for (int i = 0; i < 120; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "ag-2-%08x", i);
    ids.push_back(id);
    // The update times differ and rise with the index, from 2000 to 2119.
    std::ofstream(dir / (ids.back() + ".json")) << five_turns(id, 2000 + i).serialize();
  }

  std::mutex m;
  std::vector<std::string> failures;
  std::atomic<int> ratings = 0;
  const auto fail = [&](const std::string& what) {
    std::lock_guard lock(m);
    failures.push_back(what);
  };
  std::vector<std::jthread> threads;
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      // Seeded by thread number, so each thread draws the same requests in each run; only their
      // interleaving varies.
      std::mt19937 random(static_cast<unsigned>(t));
      httplib::Client client = service.client();
      for (int k = 0; k < 25; ++k) {
        // The first half of the threads all work on one conversation.
        const std::string id = t < 8 ? ids[0] : ids[random() % ids.size()];
        const std::string path = "/api/v1/agent/sessions/" + id;
        const std::string turn = std::to_string(random() % 5);
        const int op = static_cast<int>(random() % 5);
        const auto send = [&]() -> httplib::Result {
          switch (op) {
            case 0:
              // Titles of 1 to 200 characters, so some exceed the length a title is cut to.
              return client.Patch(path,
                                  json{{"title", std::string(random() % 200 + 1, 'x')}}.dump(),
                                  "application/json");
            case 1:
              return client.Post(path + "/feedback", R"({"rating": "up", "turn": )" + turn + "}",
                                 "application/json");
            case 2:
              return client.Post(path + "/restore", R"({"turn": )" + turn + "}",
                                 "application/json");
            case 3:
              return client.Post(path + "/fork", R"({"turn": )" + turn + "}", "application/json");
            default:
              return client.Get("/api/v1/agent/sessions");
          }
        };
        const httplib::Result r = send();
        // A refused rating writes no line, so only accepted ones count.
        if (op == 1 && r && r->status == 200) ++ratings;
        if (op == 4 && r && r->status == 200) {
          const json list = json::parse(r->body)["sessions"];
          // No request deletes and forks only add, so at least 120 conversations exist and the
          // list is full at any moment.
          if (list.size() != 100) fail("a list of " + std::to_string(list.size()));
          for (size_t i = 1; i < list.size(); ++i) {
            // Equal times are allowed, as several updates can share one.
            if (list[i - 1]["updated"] < list[i]["updated"]) fail("a list out of order");
          }
        }
        // A turn out of range after a restore is the one refusal expected.
        if (!r || (r->status != 200 && r->body != R"({"error":{"message":"没有这一轮"}})")) {
          fail("an answer " + (r ? std::to_string(r->status) + " " + r->body : "missing"));
        }
      }
    });
  }
  // Destroying the jthreads joins them. The checks below read the list without the lock and need
  // all requests to be finished.
  threads.clear();

  EXPECT_EQ(failures, std::vector<std::string>{});
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Applies to every entry of the directory, so a half-written file or a stray one fails here.
    EXPECT_NO_THROW(Session::deserialize(slurp(entry.path()))) << entry.path();
    ++files;
  }
  // Successful forks add files to the planted ones.
  EXPECT_GE(files, ids.size());
  std::ifstream lines(service.home() / "feedback.jsonl");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // Two ratings written into each other would give a line that does not parse, and a lost one
    // would make the count below too small.
    EXPECT_NO_THROW(pxk::json::read_value(line)) << line;
  }
  EXPECT_EQ(count, ratings.load());
  EXPECT_EQ(service.client().Get("/api/v1/agent/sessions")->status, 200);
}

}  // namespace
}  // namespace pxk::testing
