// Registration of servers that online-agent plans started, their footprints, removal plans and the
// service list, against a temporary data home and real listening processes.
#include "core/deploy/register.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "core/deploy/owner.hpp"
#include "core/paths.hpp"
#include "support/servers.hpp"
#include "support/system.hpp"
#include "support/no_port_owner.hpp"

namespace pxk::deploy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Listeners;
using testing::TestHome;

// Turns a thrown Error into its joined text and a normal return into "no error", so both outcomes
// fit one string comparison. Exceptions of other types pass through and fail the test.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.joined();
  }
  return "no error";
}

// Keeps the order of the state file, which the replacement and removal tests rely on.
std::vector<std::string> frameworks(const Config& config) {
  std::vector<std::string> out;
  for (const Deployment& d : State::load(config).deployments) out.push_back(d.framework);
  return out;
}

// Builds an entry as registration would leave it: framework "arena-<port>", source "arena", label
// "Ollama". The pid is not set, so no live process stands behind it. Tests alter single fields
// afterwards to reach the case they need.
Deployment arena_entry(uint16_t port, std::optional<json> record,
                       std::optional<std::string> process = std::nullopt) {
  Deployment d;
  d.framework = "arena-" + std::to_string(port);
  d.model = "m";
  d.served_model = "m";
  d.port = port;
  d.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  d.source = "arena";
  d.label = "Ollama";
  d.process = std::move(process);
  d.session_id = "s1";
  d.record = std::move(record);
  return d;
}

// --- the address rule ---

TEST(LocalAddress, AcceptsLoopbackHttpEndpoints) {
  struct Case {
    std::string in;
    std::string base;
    uint16_t port;
  };
  // Outer spaces and all trailing slashes go; the rest of the text is kept as typed, including
  // upper case and the plus sign in ":+11434". Without a port the scheme decides: 443 for https,
  // 80 for http. The IPv6 form needs its brackets, and both ends of the range, 0 and 65535, are
  // accepted.
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1", 8080},
      {"  http://127.0.0.1:8080/v1///  ", "http://127.0.0.1:8080/v1", 8080},
      {"https://localhost", "https://localhost", 443},
      {"HTTPS://localhost/v1", "HTTPS://localhost/v1", 443},
      {"http://LOCALHOST", "http://LOCALHOST", 80},
      {"http://[::1]:9000/v1", "http://[::1]:9000/v1", 9000},
      {"http://[::1]/v1", "http://[::1]/v1", 80},
      {"http://0.0.0.0:+11434", "http://0.0.0.0:+11434", 11434},
      {"http://127.0.0.1:0", "http://127.0.0.1:0", 0},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535", 65535},
  };
  for (const Case& c : cases) {
    const LocalAddress a = local_address(json(c.in));
    EXPECT_EQ(a.base_url, c.base) << c.in;
    EXPECT_EQ(a.port, c.port) << c.in;
  }
}

TEST(LocalAddress, RefusesMalformedOtherSchemeAndRemoteAddresses) {
  struct Case {
    json in;
    std::string error;
  };
  // Two messages are told apart: an address that cannot be used as written, and a well-formed one
  // that is not on this machine. 70000 is malformed because it exceeds 65535. A value that is not
  // a string, such as 8080, prints an empty address. The host is compared as a whole, so
  // "127.0.0.1.evil.example" and text before an "@" do not pass as loopback.
  const Case cases[] = {
      {"127.0.0.1:8080", "方案里的地址不对：127.0.0.1:8080"},
      {"http://127.0.0.1:", "方案里的地址不对：http://127.0.0.1:"},
      {"http://127.0.0.1:70000", "方案里的地址不对：http://127.0.0.1:70000"},
      {"http://127.0.0.1:80a", "方案里的地址不对：http://127.0.0.1:80a"},
      {"http://127.0.0.1:-1", "方案里的地址不对：http://127.0.0.1:-1"},
      {"http://[::1:8080", "方案里的地址不对：http://[::1:8080"},
      {"http://:8080", "方案里的地址不对：http://:8080"},
      {"http:///v1", "方案里的地址不对：http:///v1"},
      {"ftp://127.0.0.1/v1", "方案里的地址不对：ftp://127.0.0.1/v1"},
      {"file://localhost/etc", "方案里的地址不对：file://localhost/etc"},
      {json(), "方案里的地址不对："},
      {json(8080), "方案里的地址不对："},
      {"http://192.168.1.5:8080", "方案里的地址不是本机地址：http://192.168.1.5:8080"},
      {"http://evil.example@127.0.0.1/v1",
       "方案里的地址不是本机地址：http://evil.example@127.0.0.1/v1"},
      {"http://127.0.0.1.evil.example/v1",
       "方案里的地址不是本机地址：http://127.0.0.1.evil.example/v1"},
      {"http://[::2]:9000", "方案里的地址不是本机地址：http://[::2]:9000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { local_address(c.in); }), c.error) << c.in.dump();
  }
}

// --- register_service ---

TEST(RegisterService, RecordsAnEntryWhileNothingListens) {
  TestHome home;
  const uint16_t port = 1;  // nothing listens there in a test run
  // Taken before the call, so started_at can be checked against a window and not an exact second.
  const uint64_t before = state::unix_now();
  // Each argument has something to normalise: a blank label, a trailing slash, an empty key, and a
  // record that already carries a "process" value.
  const Deployment d = register_service(
      home.config(), "  ", "qwen", json{{"base_url", "http://127.0.0.1:1/v1/"}, {"api_key", ""}},
      "sess-1", json{{"footprint", json::array()}, {"process", "old"}});

  EXPECT_EQ(d.framework, "arena-1");
  EXPECT_EQ(d.model, "qwen");
  EXPECT_EQ(d.served_model, "qwen");
  EXPECT_EQ(d.port, port);
  // Pid 0 stands for a server whose process is not known, as nothing listens on port 1.
  EXPECT_EQ(d.pid, 0u);
  EXPECT_EQ(d.base_url, "http://127.0.0.1:1/v1");
  EXPECT_GE(d.started_at, before);
  EXPECT_LE(d.started_at, state::unix_now());
  EXPECT_EQ(d.log_file, "");
  EXPECT_EQ(d.source, "arena");
  EXPECT_EQ(d.label, "本机模型服务");
  // An empty key is stored as no key, not as an empty string.
  EXPECT_EQ(d.api_key, std::nullopt);
  EXPECT_EQ(d.process, std::nullopt);
  EXPECT_EQ(d.session_id, "sess-1");
  // The caller's "process" value is overwritten, since these facts must come from what was seen on
  // the port. With no listener, the port alone is left; the footprint passes through unchanged.
  EXPECT_EQ(d.record, (json{{"footprint", json::array()}, {"process", {{"port", 1}}}}));

  const State s = State::load(home.config());
  ASSERT_EQ(s.deployments.size(), 1u);
  EXPECT_EQ(s.deployments[0].to_json(), d.to_json());
}

TEST(RegisterService, EndpointModelKeyAndLabelAndANonObjectRecord) {
  TestHome home;
  const Deployment d = register_service(
      home.config(), " Ollama ", "",
      json{{"base_url", "http://localhost:1"}, {"model", "qwen3:8b"}, {"api_key", "sk-1"}}, "s",
      json("not an object"));
  // The model argument was empty, so the endpoint's own model fills both fields.
  EXPECT_EQ(d.model, "qwen3:8b");
  EXPECT_EQ(d.served_model, "qwen3:8b");
  EXPECT_EQ(d.api_key, "sk-1");
  EXPECT_EQ(d.label, "Ollama");
  // A record that is not an object is replaced by a new one that holds just the process facts.
  EXPECT_EQ(d.record, (json{{"process", {{"port", 1}}}}));

  const Deployment without = register_service(
      home.config(), "x", "m", json{{"base_url", "http://localhost:2"}}, "s", std::nullopt);
  // Without a record none is made up, so the process facts are not stored either.
  EXPECT_EQ(without.record, std::nullopt);
  EXPECT_EQ(frameworks(home.config()), (std::vector<std::string>{"arena-1", "arena-2"}));
}

TEST(RegisterService, KeepsTheListenersProcessFacts) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  TestHome home;
  Listeners listeners;
  // Starts a real process whose file name is "ollama", so the name, path and command line have
  // true values to compare with.
  const testing::Listener l = listeners.start(home.scratch() / "plan" / "ollama", {"serve"});
  const std::string base = "http://127.0.0.1:" + std::to_string(l.port) + "/v1";
  const Deployment d = register_service(home.config(), "Ollama", "qwen",
                                        json{{"base_url", base + "/"}}, "s", json::object());

  // The name is stored twice: here on the entry and once more inside the record.
  EXPECT_EQ(d.process, "ollama");
  const process::ProcessInfo info = process::process_info(l.pid);
  EXPECT_EQ(d.record, (json{{"process",
                             {{"pid", l.pid},
                              {"name", "ollama"},
                              {"executable", info.executable},
                              {"command_line", info.command_line},
                              {"port", l.port}}}}));
  // The listener's path is made canonical first, because the system reports the resolved path and
  // a temporary folder may be reached through a link.
  EXPECT_EQ(info.executable, fs::canonical(l.program).string());
  // Written with sorted keys, like every free JSON object.
  const std::string file = testing::slurp(home.state_file());
  // Offsets of the five keys in alphabetical order. Pid and port are searched with their values,
  // since "port" also occurs elsewhere in the entry. The newline after the port shows that no
  // comma follows: it is the last key of its object.
  const size_t at[] = {file.find("\"command_line\""), file.find("\"executable\""),
                       file.find("\"name\""), file.find("\"pid\": " + std::to_string(l.pid)),
                       file.find("\"port\": " + std::to_string(l.port) + "\n")};
  for (size_t i = 1; i < std::size(at); ++i) EXPECT_LT(at[i - 1], at[i]) << i;
  // find returns npos, the largest size_t, for a missing key. The rising order plus this check on
  // the last offset therefore proves that all five were found.
  EXPECT_NE(at[4], std::string::npos);
  // A server started by a plan counts as ours once its record matches the live process, although
  // its program lies outside the data home.
  EXPECT_EQ(server_process(home.config(), d).kind, ServerProcess::Kind::ours);
}

TEST(RegisterService, ReplacesEntriesOfTheSameAddressOrPort) {
  TestHome home;
  State s;
  s.deployments.push_back(testing::own_deployment("llamacpp-vulkan", 0, 8080));  // same base URL
  s.deployments.push_back(arena_entry(1, std::nullopt));                         // kept
  Deployment same_port = arena_entry(8080, std::nullopt);
  // Differs from the new entry in host and path but shares port 8080, so comparing base URLs alone
  // would leave it behind.
  same_port.base_url = "http://localhost:8080";
  s.deployments.push_back(same_port);
  s.deployments.push_back(testing::own_deployment("quillox", 0, 13500));
  State::save(home.config(), s);

  register_service(home.config(), "a", "m", json{{"base_url", "http://127.0.0.1:8080/v1/"}}, "s",
                   std::nullopt);
  // Both entries on 8080 are gone, even the one of another framework. The others keep their order
  // and the new entry goes to the end.
  EXPECT_EQ(frameworks(home.config()),
            (std::vector<std::string>{"arena-1", "quillox", "arena-8080"}));
  EXPECT_EQ(State::load(home.config()).deployments.back().base_url, "http://127.0.0.1:8080/v1");
}

TEST(RegisterService, ARefusedAddressWritesNothing) {
  TestHome home;
  EXPECT_EQ(error_text([&] {
              register_service(home.config(), "a", "m", json{{"base_url", "http://10.0.0.1/v1"}},
                               "s", json::object());
            }),
            "方案里的地址不是本机地址：http://10.0.0.1/v1");
  EXPECT_EQ(
      error_text([&] { register_service(home.config(), "a", "m", json(), "s", std::nullopt); }),
      "方案里的地址不对：");
  // The address is checked before the state is touched, so not even an empty state file appears.
  EXPECT_FALSE(fs::exists(home.state_file()));
}

TEST(RegisterService, AMalformedStateFileIsReportedAndKept) {
  TestHome home;
  { std::ofstream(home.state_file()) << "{\"deployments\": ["; }
  // Any error will do; the exact wording is left open.
  EXPECT_NE(error_text([&] {
              register_service(home.config(), "a", "m", json{{"base_url", "http://127.0.0.1:1"}},
                               "s", std::nullopt);
            }),
            "no error");
  // Unreadable state must not be replaced by a fresh list, which would lose every entry in it.
  EXPECT_EQ(testing::slurp(home.state_file()), "{\"deployments\": [");
}

// --- footprint ---

TEST(Footprint, Cases) {
  const json file_item{{"kind", "file"}, {"target", "C:\\models\\a.gguf"}, {"note", "n"}};
  const json service_item{{"kind", "service"}, {"target", "ollama"}};
  // The item that stands for the server itself when a footprint has none. Its target names the
  // label, the base URL and the port, plus the process name when one is known.
  const auto default_item = [](const std::string& target) {
    return json{{"kind", "process"}, {"target", target}, {"note", "本地服务列表里的这个服务"}};
  };
  struct Case {
    std::string name;
    Deployment d;
    std::vector<json> expected;
  };
  Deployment own = testing::own_deployment("quillox", 5, 13500);
  // A footprint is present but the source is not "arena", so the result must be empty all the
  // same.
  own.record = json{{"footprint", json::array({file_item})}};
  Deployment no_label = arena_entry(8080, std::nullopt, "ollama.exe");
  no_label.label.reset();
  Deployment not_arena_case = arena_entry(8080, json{{"footprint", json::array({file_item})}});
  // A capital letter is enough to make the entry count as not registered.
  not_arena_case.source = "Arena";

  // Three rules show in the expected lists. Items without a usable text target are dropped: a
  // blank one, the number 3, a missing one and a loose string. The server item is put in front
  // unless an item of kind "service" already stands for it. A service_removed that is exactly true
  // suppresses it; the string "yes" does not.
  const Case cases[] = {
      {"own deployment", own, {}},
      {"source compared exactly", not_arena_case, {}},
      {"no record",
       arena_entry(8080, std::nullopt),
       {default_item("Ollama（http://127.0.0.1:8080/v1，端口 8080）")}},
      {"no label, a process name",
       no_label,
       {default_item("本机模型服务（http://127.0.0.1:8080/v1，端口 8080，进程 ollama.exe）")}},
      {"record without footprint",
       arena_entry(8080, json::object()),
       {default_item("Ollama（http://127.0.0.1:8080/v1，端口 8080）")}},
      {"record not an object",
       arena_entry(8080, json::array()),
       {default_item("Ollama（http://127.0.0.1:8080/v1，端口 8080）")}},
      {"file items get the server item first",
       arena_entry(8080, json{{"footprint",
                               json::array({file_item, json{{"kind", "file"}, {"target", "  "}},
                                            json{{"kind", "file"}, {"target", 3}},
                                            json{{"kind", "file"}}, json("loose")})}}),
       {default_item("Ollama（http://127.0.0.1:8080/v1，端口 8080）"), file_item}},
      {"a service item stands for the server",
       arena_entry(8080, json{{"footprint", json::array({file_item, service_item})}}),
       {file_item, service_item}},
      {"service removed",
       arena_entry(8080, json{{"footprint", json::array({file_item})}, {"service_removed", true}}),
       {file_item}},
      {"service_removed must be true",
       arena_entry(8080, json{{"footprint", json::array({file_item})}, {"service_removed", "yes"}}),
       {default_item("Ollama（http://127.0.0.1:8080/v1，端口 8080）"), file_item}},
  };
  for (const Case& c : cases) EXPECT_EQ(footprint(c.d), c.expected) << c.name;
}

// --- apply_removal ---

const json kFile{{"kind", "file"}, {"target", "C:\\m\\a.gguf"}};
const json kDir{{"kind", "dir"}, {"target", "C:\\ollama"}};

TEST(ApplyRemoval, ServerRemovalWithOnlyTheDefaultItemTakesTheEntryOut) {
  TestHome home;
  State s;
  s.deployments.push_back(arena_entry(8080, json::object()));
  s.deployments.push_back(arena_entry(9000, json::object()));
  State::save(home.config(), s);
  // The target "ollama" is not the text of the default item; kind and service name are enough to
  // mean the server. Its only item gone, arena-8080 is taken out. The loose string and the numeric
  // service 9000 are ignored, so arena-9000 stays.
  EXPECT_EQ(
      apply_removal(home.config(),
                    {json{{"service", "arena-8080"}, {"kind", "service"}, {"target", "ollama"}},
                     json("junk"), json{{"service", 9000}, {"kind", "service"}}}),
      (std::vector<std::string>{"arena-8080"}));
  EXPECT_EQ(frameworks(home.config()), (std::vector<std::string>{"arena-9000"}));
}

TEST(ApplyRemoval, FileTargetsShrinkTheFootprintAndKeepTheServer) {
  TestHome home;
  State s;
  s.deployments.push_back(
      arena_entry(8080, json{{"footprint", json::array({kFile, kDir})}, {"other", 1}}));
  State::save(home.config(), s);
  // Returns the names of entries taken out altogether; a footprint that merely shrinks gives an
  // empty list.
  EXPECT_EQ(apply_removal(
                home.config(),
                {json{{"service", "arena-8080"}, {"kind", "file"}, {"target", "C:\\m\\a.gguf"}}}),
            std::vector<std::string>{});
  const Deployment d = State::load(home.config()).deployments.at(0);
  // The removal starts from the computed footprint, not the stored one, so the server item is now
  // written out beside the folder that is left. Unrelated keys such as "other" survive.
  EXPECT_EQ(d.record,
            (json{{"other", 1},
                  {"footprint",
                   json::array({json{{"kind", "process"},
                                     {"target", "Ollama（http://127.0.0.1:8080/v1，端口 8080）"},
                                     {"note", "本地服务列表里的这个服务"}},
                                kDir})}}));
}

TEST(ApplyRemoval, RemovingTheServerWhileAFileRemainsMarksServiceRemoved) {
  TestHome home;
  State s;
  s.deployments.push_back(
      arena_entry(8080, json{{"footprint", json::array({kFile})},
                             {"endpoint", {{"base_url", "x"}, {"api_key", "k"}}}}));
  State::save(home.config(), s);
  // "ollama.exe" matches no target in the footprint, yet kind "process" is taken as the server.
  // The file is still there, so the entry has to stay.
  EXPECT_EQ(apply_removal(
                home.config(),
                {json{{"service", "arena-8080"}, {"kind", "process"}, {"target", "ollama.exe"}}}),
            std::vector<std::string>{});
  const Deployment d = State::load(home.config()).deployments.at(0);
  EXPECT_EQ(d.record->at("footprint"), json::array({kFile}));
  // Without this mark the next footprint() call would put the server item back in front of the
  // file.
  EXPECT_EQ(d.record->at("service_removed"), true);
  EXPECT_EQ(service_entry(d)["record"]["footprint"], json::array({kFile}));

  // The last item goes: so does the entry.
  EXPECT_EQ(apply_removal(
                home.config(),
                {json{{"service", "arena-8080"}, {"kind", "file"}, {"target", "C:\\m\\a.gguf"}}}),
            std::vector<std::string>{"arena-8080"});
  EXPECT_TRUE(State::load(home.config()).deployments.empty());
}

TEST(ApplyRemoval, NeverForgetsARunningServerOfOurs) {
  TestHome home;
  Listeners listeners;
  // The program lies where a llama.cpp build is installed under the data home, which ties the
  // running process to the own entry below.
  const testing::Listener ours =
      listeners.start(home.home() / "llamacpp" / "b1" / "vulkan" / paths::exe_name("llama-server"));
  State s;
  s.deployments.push_back(testing::own_deployment("quillox", 0, 13500));  // no process
  s.deployments.push_back(testing::own_deployment("llamacpp-vulkan", ours.pid, ours.port));
  s.deployments.push_back(testing::own_deployment("llamacpp-cuda", 4000000, 13502));  // gone
  s.deployments.push_back(arena_entry(8080, std::nullopt));
  State::save(home.config(), s);

  // Requests come in the order cuda, vulkan, quillox, but the result follows the state file. For
  // own deployments the kind makes no difference, as a file item and one without a kind both work;
  // what decides is whether the server still runs.
  EXPECT_EQ(apply_removal(home.config(),
                          {json{{"service", "llamacpp-cuda"}, {"kind", "file"}, {"target", "x"}},
                           json{{"service", "llamacpp-vulkan"}, {"kind", "service"}},
                           json{{"service", "quillox"}}}),
            (std::vector<std::string>{"quillox", "llamacpp-cuda"}));
  EXPECT_EQ(frameworks(home.config()), (std::vector<std::string>{"llamacpp-vulkan", "arena-8080"}));
  // The refused entry must come through unchanged, not just still be listed.
  EXPECT_EQ(State::load(home.config()).deployments[0].to_json(), s.deployments[1].to_json());
  // Removal edits records and ends no process.
  EXPECT_TRUE(testing::process_alive(ours.pid));
}

TEST(ApplyRemoval, SavesEvenWhenNothingChanges) {
  TestHome home;
  EXPECT_EQ(apply_removal(home.config(), {}), std::vector<std::string>{});
  // No state file existed before the call, so these bytes also show the format of an empty list.
  EXPECT_EQ(testing::slurp(home.state_file()), "{\n  \"deployments\": []\n}");
}

// --- list_services ---

TEST(ListServices, OnlyRegisteredEntriesWithoutKeys) {
  TestHome home;
  // A missing state file reads as an empty list, not as an error.
  EXPECT_EQ(list_services(home.config()), std::vector<json>{});

  State s;
  s.deployments.push_back(testing::own_deployment("quillox", 0, 13500));
  Deployment with_endpoint = arena_entry(
      8080, json{{"endpoint", {{"base_url", "http://127.0.0.1:8080/v1"}, {"api_key", "sk-secret"}}},
                 {"footprint", json::array({kFile})}});
  // The key now sits in two places, on the entry and in record.endpoint, and neither may reach the
  // list.
  with_endpoint.api_key = "sk-secret";
  s.deployments.push_back(with_endpoint);
  Deployment bare = arena_entry(9000, std::nullopt);
  bare.label.reset();
  // Differs from model "m", so the test can tell which of the two fields is listed.
  bare.served_model = "served";
  s.deployments.push_back(bare);
  State::save(home.config(), s);

  const std::vector<json> list = list_services(home.config());
  // The quillox entry is left out because it has no arena source.
  ASSERT_EQ(list.size(), 2u);
  // The endpoint keeps its base_url and loses just api_key. The footprint is the computed one,
  // with the server item in front of the stored file.
  EXPECT_EQ(list[0],
            (json{{"base_url", "http://127.0.0.1:8080/v1"},
                  {"label", "Ollama"},
                  {"model", "m"},
                  {"record",
                   {{"endpoint", {{"base_url", "http://127.0.0.1:8080/v1"}}},
                    {"footprint",
                     json::array({json{{"kind", "process"},
                                       {"target", "Ollama（http://127.0.0.1:8080/v1，端口 8080）"},
                                       {"note", "本地服务列表里的这个服务"}},
                                  kFile})}}},
                  {"service", "arena-8080"}}));
  // Searches the whole text, so the key is caught under any name and at any depth.
  EXPECT_EQ(list[0].dump().find("sk-secret"), std::string::npos);
  // A missing label and a missing endpoint are listed as null, so each entry has the same keys.
  // The default label appears just inside the footprint text.
  EXPECT_EQ(
      list[1],
      (json{{"base_url", "http://127.0.0.1:9000/v1"},
            {"label", nullptr},
            {"model", "served"},
            {"record",
             {{"endpoint", nullptr},
              {"footprint",
               json::array({json{{"kind", "process"},
                                 {"target", "本机模型服务（http://127.0.0.1:9000/v1，端口 9000）"},
                                 {"note", "本地服务列表里的这个服务"}}})}}},
            {"service", "arena-9000"}}));
}

}  // namespace
}  // namespace pxk::deploy
