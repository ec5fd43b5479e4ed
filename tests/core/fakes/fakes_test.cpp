// The fakes are shared by many tests; these checks pin the behaviours those tests rely on.
#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/chat_model.hpp"
#include "fakes/release_host.hpp"
#include "fakes/test_ca.hpp"

namespace pxk::fakes {
namespace {

// The alphabet repeats every 26 bytes, so content shows its offset: byte 1000 is 'm' (1000 % 26 is
// 12), byte 0 is 'a'.
std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// The replies are queued on the host without a path and taken one per request, so the seven GETs
// of /f.bin must stay in this order.
TEST(ReleaseHostFake, ServesRangesAndScriptedFaults) {
  ReleaseHost host;
  const std::string file = bytes(5000);
  host.add_file("/f.bin", file);
  host.then(Behaviour::normal())
      .then(Behaviour::ignore_range())
      .then(Behaviour::answer(416))
      .then(Behaviour::chunked())
      .then(Behaviour::drop_after(100))
      .then(Behaviour::bad_content_range())
      .then(Behaviour::wrong_bytes());
  httplib::Client cli("127.0.0.1", host.port());

  // Bytes 1000 to 4999, both included, are 4000 of the 5000.
  auto r = cli.Get("/f.bin", {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, file.substr(1000));
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 1000-4999/5000");

  r = cli.Get("/f.bin", {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, file);

  // The queue supplies this 416; the host does not have to work out that 5000 lies past the end.
  r = cli.Get("/f.bin", {{"Range", "bytes=5000-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 416);

  r = cli.Get("/f.bin", {{"Range", "bytes=10-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Length"));
  EXPECT_EQ(r->body, file);

  // A dropped transfer yields no response object, so the receiver is the only way to see the 100
  // bytes that did arrive.
  std::string got;
  r = cli.Get("/f.bin", [&](const char* d, size_t n) {
    got.append(d, n);
    return true;
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(got, file.substr(0, 100));

  // A 206 whose header and body start at 0 although 1000 was asked for: the status alone would
  // mislead a client that resumes.
  r = cli.Get("/f.bin", {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 0-4999/5000");
  EXPECT_EQ(r->body, file);

  // Same length, different content: a size check cannot catch this one.
  r = cli.Get("/f.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), file.size());
  EXPECT_NE(r->body, file);

  // The seven queued replies are used up by now, so this is the host's own answer to an unknown
  // path.
  r = cli.Get("/missing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  // Requests are recorded in order, the 404 included. Index 6 was sent without a Range header,
  // which reads as an empty string.
  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(seen[6].header("Range"), "");
  EXPECT_EQ(seen[7].path, "/missing");
}

TEST(ReleaseHostFake, SpeaksHttpsWithTheTestCa) {
  TestCa ca;
  ReleaseHost host(&ca);
  host.add_file("/m.gguf", "model bytes");
  httplib::SSLClient cli("127.0.0.1", host.port());
  cli.set_ca_cert_path(ca.ca_file().c_str());
  cli.enable_server_certificate_verification(true);
  auto r = cli.Get("/m.gguf");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->body, "model bytes");
  // Searching backwards from position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(host.url("/m.gguf").rfind("https://127.0.0.1:", 0), 0u);

  // Shows that the success above depends on the test CA: a client that cannot load it must get no
  // response.
  httplib::SSLClient untrusting("127.0.0.1", host.port());
  untrusting.set_ca_cert_path("/nonexistent");
  untrusting.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusting.Get("/m.gguf"));
}

// The queued 500 serves one call, after which the path falls back to the built-in chat reply.
TEST(ChatModelFake, ScriptsRepliesAndRecordsCalls) {
  ChatModel model;
  model.then("/v1/chat/completions", {500, R"({"error":"boom"})"});
  model.set_reply("/health", {204, ""});
  httplib::Client cli("127.0.0.1", model.port());

  auto r = cli.Post("/v1/chat/completions", {{"Authorization", "Bearer k"}}, R"({"a":1})",
                    "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  r = cli.Post("/v1/chat/completions", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("你好，我是测试模型。"), std::string::npos);
  EXPECT_EQ(cli.Get("/health")->status, 204);
  EXPECT_EQ(cli.Get("/v1/models")->status, 200);
  EXPECT_EQ(cli.Get("/other")->status, 404);

  // Header names match in any case, and only the first POST carried the key.
  const auto calls = model.calls_to("/v1/chat/completions");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer k");
  EXPECT_EQ(calls[0].body, R"({"a":1})");
  EXPECT_FALSE(calls[1].has_header("Authorization"));
  // Two POSTs and three GETs, the 404 among them.
  EXPECT_EQ(model.calls().size(), 5u);
}

}  // namespace
}  // namespace pxk::fakes
