/*
 * Stops the local service that the discovery record names, politely first and by force second. The
 * HTTP request comes first; if it is not accepted, the recorded pid is checked against the program
 * file and the record's write time before its process tree is killed. Failures on the way are
 * absorbed, so the caller sees at most the closing message.
 */
#include "cli/shutdown_service.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/discovery.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "core/deploy/owner.hpp"
#include "core/net/clients.hpp"
#include "core/state.hpp"

namespace pxk::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kShutdownLimit{5};

bool asked_to_stop(const discovery::Discovery& d) {
  try {
    std::optional<net::HttpClient> client;
    try {
      // If the local client cannot be built, a plain one with the same time limit takes its place,
      // so the request is still tried.
      client.emplace(net::local_client(kShutdownLimit));
    } catch (const std::exception&) {
      net::ClientOptions fallback;
      fallback.total_timeout = kShutdownLimit;
      client.emplace(fallback);
    }
    net::Request r;
    r.method = "POST";
    r.url = d.url + "/api/v1/shutdown";
    r.headers.push_back({"Authorization", "Bearer " + d.token});
    const net::Response answer = client->send(r);
    return answer.status >= 200 && answer.status <= 299;
  } catch (const std::exception&) {
    // A refused connection, a timeout or any other exception counts as not asked, which leads the
    // caller to the forced path.
    return false;
  }
}

// The recorded service process, when it is still that service: a process of `program`, started
// no later than the record was written. A stale record's pid may belong to anything by now.
bool is_recorded_service(uint32_t pid, const fs::path& record, const fs::path& program) {
  std::error_code ec;
  const auto written = fs::last_write_time(record, ec);
  if (ec) return false;
  // File times run on their own clock, so the value is moved to the system clock and then to Unix
  // seconds, the unit handed to the process check.
  const uint64_t written_at =
      state::unix_seconds(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(written)));
  return deploy::is_process_of(
      pid,
      [&](const fs::path& exe) {
        std::error_code e;
        // Compares the files themselves rather than their spelling, so a link or another path to
        // the same program matches. An error counts as no match.
        return fs::equivalent(exe, program, e) && !e;
      },
      written_at);
}

}  // namespace

void shutdown_service(const Config& config, Output& output) {
  const std::optional<process::Identity> self = process::identity(process::current_pid());
  // Without its own executable known, no process can be told to run this program.
  shutdown_service(config, output, self ? path_from_utf8(self->executable) : fs::path());
}

void shutdown_service(const Config& config, Output& output, const fs::path& service_program) {
  const fs::path& home = config.data_home.path;
  const std::optional<discovery::Discovery> d = discovery::read_discovery(home);
  if (!d) return;
  // When the record names this very process, a failed request neither kills anything nor removes
  // the record.
  if (!asked_to_stop(*d) && d->pid != process::current_pid()) {
    const fs::path record = discovery::daemon_json_path(home);
    // Must come before the record is removed, because the check reads that file's write time.
    if (!service_program.empty() && is_recorded_service(d->pid, record, service_program)) {
      try {
        // A failed kill is swallowed so that the record is still removed below.
        process::kill_tree(d->pid);
      } catch (const std::exception&) {
      }
    }
    std::error_code ec;
    fs::remove(record, ec);
  }
  output.out("已停止本地服务接口\n");
}

}  // namespace pxk::cli
