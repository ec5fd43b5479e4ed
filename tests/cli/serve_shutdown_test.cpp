// `pxk serve` and `pxk shutdown` as whole processes in a temporary data home: the record they
// publish, the token layer as a client meets it byte for byte, and the ways the service stops.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/discovery.hpp"
#include "support/files.hpp"
#include "support/held_port.hpp"
#include "support/port_block.hpp"
#include "support/raw_http.hpp"
#include "support/run_pxk.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;

// Ports at the top of the process's block: the service closes its connections first, so their
// TIME_WAIT stays on these ports for a minute, away from where other tests' searches start.
uint16_t port(int i) {
  // The tests use the indexes 0 to 5, each service with its own, so none has to listen on a port
  // that an earlier one has just closed.
  return static_cast<uint16_t>(own_port_block() + 90 + i);
}

// A data home with `pxk serve` started in it.
class Home {
 public:
  fs::path path() const { return dir_.path() / "home"; }
  fs::path record() const { return path() / "daemon.json"; }
  // Tests declare the Home before the returned handle. Locals are destroyed in reverse order, so
  // the handle goes first and the directory is still there when it does.
  std::unique_ptr<RunningPxk> start(const std::vector<std::string>& args) const {
    return std::make_unique<RunningPxk>(args, std::vector<EnvVar>{{"PXK_HOME", path().string()}},
                                        dir_.path());
  }
  std::unique_ptr<RunningPxk> serve(uint16_t p) const {
    return start({"serve", "--port", std::to_string(p)});
  }
  // The record once the service has written it (the program may still be starting).
  discovery::Discovery wait_record() const {
    std::optional<discovery::Discovery> d;
    // ASSERT cannot be used in a function that returns a value. On a timeout the failure is
    // recorded and an empty Discovery returned, so the test goes on with an empty token.
    EXPECT_TRUE(eventually([&] { return (d = discovery::read_discovery(path())).has_value(); }));
    return d.value_or(discovery::Discovery{});
  }

 private:
  TempDir dir_;
};

// The head must hold the request line and headers, each ending in CRLF; the blank line that ends
// them is added here. Each request has its own connection.
RawResponse request(uint16_t p, const std::string& head, const std::string& body = "") {
  RawConnection c(p);
  c.send(head + "\r\n" + body);
  return c.read_response();
}

const std::string kRefused = R"({"error":{"message":"缺少或错误的 token（见 daemon.json）"}})";

TEST(ServeCommand, PublishesItselfChecksTheTokenAndStopsOnRequest) {
  const Home home;
  const auto pxk = home.serve(port(0));
  const discovery::Discovery d = home.wait_record();
  const std::string url = "http://127.0.0.1:" + std::to_string(port(0));
  // The token is taken from the record itself, so this line fixes the layout: field order,
  // two-space indent and no newline at the end. The form of the token is checked just below.
  EXPECT_EQ(slurp(home.record()), "{\n  \"url\": \"" + url + "\",\n  \"token\": \"" + d.token +
                                      "\",\n  \"pid\": " + std::to_string(pxk->pid()) +
                                      ",\n  \"version\": \"0.3.0\",\n  \"api_version\": \"1\"\n}");
  // 48 lowercase hex digits are 24 bytes.
  EXPECT_EQ(d.token.size(), 48u);
  EXPECT_EQ(d.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Where there are no POSIX modes there is no value, and the check is skipped.
  if (const auto mode = testing::posix_mode(home.record())) {
    EXPECT_EQ(*mode, 0600u);
  }
  // The record may appear before the line on stderr does, so the text has to be waited for.
  EXPECT_TRUE(eventually([&] { return !pxk->err().empty(); }));
  EXPECT_EQ(pxk->err(), "本地服务接口：" + url + "\n");
  EXPECT_EQ(pxk->out(), "");

  // No Authorization header is sent: the health route answers without a token.
  const auto health = request(port(0), "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("Content-Type"), "application/json");
  EXPECT_EQ(health.body,
            R"({"api_version":"1","service":"PexaraLocalHelper","status":"ok","version":"0.3.0"})");

  // The token layer over a protected path, asked with a method it does not serve: 405 once the
  // token passes, the layer's 401 before.
  struct Case {
    std::string header;  // the Authorization line, empty for none
    int status;
  };
  const std::string t = d.token;
  const std::string upper = [&] {
    std::string u = t;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  // Blanks around the header value are dropped and the header's name may have any case. Inside the
  // value nothing is forgiven: "Bearer" with a capital B, exactly one space, then the token in its
  // own case. A 0x80 byte counts as part of a wrong token and gives 401, while DEL makes the
  // request itself malformed and gives 400.
  const Case cases[] = {
      {"Authorization: Bearer " + t, 405},
      {"Authorization: Bearer " + t + "  \t \t", 405},
      {"Authorization:  \t Bearer " + t, 405},
      {"authorization: Bearer " + t, 405},
      {"", 401},
      {"Authorization:", 401},
      {"Authorization: Bearer", 401},
      {"Authorization: Bearer ", 401},
      {"Authorization: bearer " + t, 401},
      {"Authorization: Bearer  " + t, 401},
      {"Authorization: Bearer" + t, 401},
      {"Authorization: Bearer " + upper, 401},
      {"Authorization: Bearer " + t.substr(0, 20) + "\t" + t.substr(20), 401},
      {"Authorization: Bearer " + t + "\x80", 401},
      {"Authorization: Bearer " + t + "\x7f", 400},
  };
  for (const Case& c : cases) {
    // The row without a header must add no line at all; a lone CRLF here would already end the
    // head.
    const std::string head = "PUT /api/v1/shutdown HTTP/1.1\r\nHost: x\r\n" +
                             (c.header.empty() ? "" : c.header + "\r\n");
    const auto r = request(port(0), head);
    EXPECT_EQ(r.status, c.status) << c.header;
    if (c.status == 401) {
      EXPECT_EQ(r.body, kRefused) << c.header;
    }
  }

  const std::string wrong = "Authorization: Bearer wrong\r\n";
  // An unknown path is 404 with a wrong token or with none, so the token check does not hide which
  // routes exist. The open health route likewise gives 405 for a wrong method.
  EXPECT_EQ(request(port(0), "GET /api/v1/nothing HTTP/1.1\r\nHost: x\r\n" + wrong).status, 404);
  EXPECT_EQ(request(port(0), "GET /api/v1/nothing HTTP/1.1\r\nHost: x\r\n").status, 404);
  EXPECT_EQ(
      request(port(0), "POST /api/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n").status,
      405);
  // 3 MiB, 3145728 bytes of blanks, declared in full by Content-Length and sent along with the
  // head.
  const size_t big = 3 * 1024 * 1024;
  const auto with_body = request(
      port(0),
      "POST /api/v1/shutdown HTTP/1.1\r\nHost: x\r\n" + wrong +
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(big) + "\r\n",
      std::string(big, ' '));
  EXPECT_EQ(with_body.status, 401) << "refused by the token, not for its length";
  EXPECT_EQ(with_body.body, kRefused);
  EXPECT_EQ(
      request(port(0), "POST /api/v1/shutdown HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n").status,
      401);
  // A wait of zero only looks at the process: no exit code means it is running, so none of the
  // refused requests stopped it.
  EXPECT_EQ(pxk->wait_exit(std::chrono::milliseconds(0)), std::nullopt) << "still serving";

  const auto stopping = request(port(0),
                                "POST /api/v1/shutdown HTTP/1.1\r\nHost: x\r\n"
                                "Authorization: Bearer " +
                                    t + "\r\nContent-Length: 0\r\n");
  EXPECT_EQ(stopping.status, 200);
  EXPECT_EQ(stopping.header("Content-Type"), "application/json");
  EXPECT_EQ(stopping.body, R"({"status":"shutting_down"})");
  // The answer is sent while the process is still up, so its end must be awaited before the record
  // is looked for.
  EXPECT_EQ(pxk->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(home.record()));
  EXPECT_EQ(pxk->out(), "");
}

TEST(ShutdownCommand, StopsTheServiceOfTheDataHomeAndThenFindsNone) {
  const Home home;
  const auto pxk = home.serve(port(1));
  // The result is not needed, but the wait is. A shutdown run before the record exists would find
  // nothing to stop, end with 0 and leave the service running.
  home.wait_record();
  const auto shutdown = home.start({"shutdown"});
  EXPECT_EQ(shutdown->wait_exit(), 0);
  EXPECT_EQ(shutdown->out(), "已停止本地服务接口\n");
  EXPECT_EQ(shutdown->err(), "");
  EXPECT_EQ(pxk->wait_exit(), 0) << "the service ends by itself";
  EXPECT_FALSE(fs::exists(home.record()));

  // With the record gone, a second shutdown is no error: it ends with 0 and prints nothing.
  const auto again = home.start({"shutdown"});
  EXPECT_EQ(again->wait_exit(), 0);
  EXPECT_EQ(again->out(), "");
  EXPECT_EQ(again->err(), "");
}

// A record in the array form names the service as well as the object form does: `pxk shutdown`
// asks it to stop (no process is killed), and the service removes it as its own.
TEST(ShutdownCommand, ReadsTheArrayFormOfTheRecord) {
  const Home home;
  const auto pxk = home.serve(port(5));
  const discovery::Discovery d = home.wait_record();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before shutdown starts. The array has no names, so the order counts: url, token, pid, version,
  // api_version.
  std::ofstream(home.record(), std::ios::trunc)
      << "[\"" << d.url << "\", \"" << d.token << "\", " << d.pid << ", \"" << d.version << "\", \""
      << d.api_version << "\"]\n";
  const auto shutdown = home.start({"shutdown"});
  EXPECT_EQ(shutdown->wait_exit(), 0);
  EXPECT_EQ(shutdown->out(), "已停止本地服务接口\n");
  EXPECT_EQ(pxk->wait_exit(), 0) << "asked to stop, not killed";
  EXPECT_FALSE(fs::exists(home.record()));
}

TEST(ServeCommand, ASecondServicesRecordOutlivesTheFirstOne) {
  const Home home;
  const auto first = home.serve(port(2));
  // The first record must be read before the second service starts, because that service
  // overwrites it.
  const discovery::Discovery one = home.wait_record();
  const auto second = home.serve(port(3));
  discovery::Discovery two;
  // A changed token is the sign that the second service has written its record. The copy in two is
  // compared again after the first one has ended.
  ASSERT_TRUE(eventually([&] {
    const auto d = discovery::read_discovery(home.path());
    if (d && d->token != one.token) two = *d;
    return d && d->token != one.token;
  }));
  // The first service is asked directly on its own port with its own token, since the record now
  // leads to the second one.
  EXPECT_EQ(request(port(2), "POST /api/v1/shutdown HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                 one.token + "\r\nContent-Length: 0\r\n")
                .status,
            200);
  EXPECT_EQ(first->wait_exit(), 0);
  // On its way out a service removes the record only if it is its own.
  EXPECT_EQ(discovery::read_discovery(home.path()), two) << "the second service stays findable";

  // The handle is a temporary that lives to the end of the statement, long enough for the wait.
  EXPECT_EQ(home.start({"shutdown"})->wait_exit(), 0);
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(home.record()));
}

TEST(ServeCommand, AGivenPortInUseEndsWithTheSystemsTextAndNoRecord) {
  const Home home;
  // The port must be taken before serve starts, and stay taken until it has ended.
  const HeldPort busy(port(4));
  const auto pxk = home.serve(port(4));
  EXPECT_EQ(pxk->wait_exit(), 1);
  EXPECT_EQ(pxk->err(), "Error: " + port_in_use_text() + "\n");
  EXPECT_EQ(pxk->out(), "");
  // A service that could not open its port must not announce itself, or clients would be led to
  // whatever holds that port.
  EXPECT_FALSE(fs::exists(home.record()));
}

}  // namespace
}  // namespace pxk::testing
