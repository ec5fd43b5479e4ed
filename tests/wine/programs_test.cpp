// The Windows programs end to end under wine, each checked from the Linux side: the console's
// catalogue and hardware probe, the local service with its discovery file in the prefix's own
// %LOCALAPPDATA%, the launcher, and a deploy of the llama.cpp path from an HTTPS release host.
//
// What wine cannot show: it has no PowerShell (a stand-in, tests/fakes/win32/powershell.cpp, prints
// a fixed probe answer and names a port's listener from the fakes' port files), no symbolic links,
// and its Schannel accepts the certificate of any CA when no CA file is named, so refusing an
// untrusted server is tested on Linux only (tests/core/net).
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/discovery.hpp"
#include "common/process/process.hpp"
#include "core/sha256.hpp"
#include "fakes/fake_arena.hpp"
#include "fakes/release_host.hpp"
#include "fakes/tcp_fakes.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/zip_maker.hpp"
#include "support/files.hpp"
#include "support/held_port.hpp"
#include "support/port_block.hpp"
#include "support/scoped_env.hpp"
#include "wine/wine.hpp"

namespace pxk::testing::wine {
namespace {

using nlohmann::json;

// The prefix's own data home: %LOCALAPPDATA%\PexaraLocalHelper as wine names it on Linux.
fs::path prefix_data_home() {
  static const fs::path home = [] {
    TempDir scratch;
    const Outcome local = run("cmd.exe", {"/c", "echo %LOCALAPPDATA%"}, {}, scratch.path());
    std::string windows = local.out.substr(0, local.out.find_first_of("\r\n"));
    const Outcome unix = run("winepath.exe", {"-u", windows}, {}, scratch.path());
    const std::string path = unix.out.substr(0, unix.out.find_first_of("\r\n"));
    if (local.code != 0 || unix.code != 0 || path.empty()) {
      throw std::runtime_error("cannot find the prefix's LOCALAPPDATA: " + local.err + unix.err);
    }
    return fs::path(path) / "PexaraLocalHelper";
  }();
  return home;
}

std::vector<json> json_lines(const fs::path& file) {
  std::vector<json> out;
  std::istringstream lines(slurp(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

// The prefix's PowerShell: the stand-in of the Windows test build, or none at all (wine's own
// prints nothing and exits 0, which no machine's PowerShell does).
fs::path prefix_powershell() {
  return prefix() / "drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe";
}
void put_powershell_stand_in() {
  fs::create_directories(prefix_powershell().parent_path());
  fs::copy_file(build_dir() / "stand-ins/powershell.exe", prefix_powershell(),
                fs::copy_options::overwrite_existing);
}
void remove_powershell() {
  fs::remove(prefix_powershell());
}

// Variables that no run may inherit from the test's own environment.
const std::vector<EnvVar> kClean = {{"PXK_HOME", std::nullopt},
                                    {"PXK_FAKE_DIR", std::nullopt},
                                    {"PXK_FAKE_PARENT", std::nullopt},
                                    {"PXK_GUI_NO_WINDOW", std::nullopt}};

std::vector<EnvVar> with(std::vector<EnvVar> extra) {
  std::vector<EnvVar> all = kClean;
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

// The output of `command` (a shell command line of the test's own).
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// Static programs: every DLL they import is one of Windows' own (wine's system folder holds one
// of each), none of the toolchain's or a library's; the launcher carries its icon and version.
TEST(WindowsPrograms, ImportOnlyWindowsOwnDllsAndTheLauncherHasItsResources) {
  prefix_data_home();  // the prefix is made by the first program run in it
  const fs::path system32 = prefix() / "drive_c/windows/system32";
  for (const fs::path& exe : {pxk_exe(), gui_exe()}) {
    const std::string dump = output_of("x86_64-w64-mingw32-objdump -p '" + exe.string() + "'");
    std::istringstream lines(dump);
    int dlls = 0;
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("DLL Name: ");
      if (at == std::string::npos) continue;
      std::string dll = line.substr(at + 10);
      for (char& c : dll) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ++dlls;
      EXPECT_TRUE(fs::exists(system32 / dll)) << exe.filename() << " imports " << dll;
      EXPECT_FALSE(dll.starts_with("lib")) << exe.filename() << " imports " << dll;
    }
    EXPECT_GT(dlls, 0) << dump;
  }

  // The resource types at the top of the launcher's table: icon (3), icon group (14), version (16).
  const std::string dump = output_of("x86_64-w64-mingw32-objdump -p '" + gui_exe().string() + "'");
  std::vector<std::string> types;
  std::istringstream lines(dump.substr(dump.find("The .rsrc Resource Directory")));
  const std::regex type_entry("^[0-9a-f]{3}   Entry: ID: 0x([0-9a-f]+),.*");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, type_entry)) types.push_back(m[1]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"000003", "00000e", "000010"}));
}

TEST(WindowsConsole, OptionsPrintTheCatalogueOfTheLinuxBuild) {
  TempDir scratch;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"options"}, std::vector<std::string>{"--json", "options"}}) {
    const Outcome linux_run = run_pxk(args, kClean, scratch.path());
    const Outcome windows = run(pxk_exe(), args, kClean, scratch.path());
    EXPECT_EQ(linux_run.code, 0);
    EXPECT_EQ(windows.code, 0) << windows.err;
    EXPECT_EQ(windows.out, linux_run.out) << args.front();
    EXPECT_EQ(windows.err, "");
  }
}

TEST(WindowsConsole, DetectPrintsThePowerShellProbeAnswer) {
  TempDir scratch;
  put_powershell_stand_in();
  const fs::path fakes = scratch.path() / "fakes";
  fs::create_directories(fakes);
  const std::vector<EnvVar> env = with({{"PXK_FAKE_DIR", win_path(fakes)}});

  const Outcome text = run(pxk_exe(), {"detect"}, env, scratch.path());
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "系统：Microsoft Windows 11 Pro 10.0.26100\n"
            "CPU：Norvane Zen™ 8-Core Processor\n"
            "内存：32 GB\n"
            "显卡：Norvane R9700（Norvane 1F7B:7551，驱动 32.0.21013.1000）\n"
            "显卡：Microsoft Basic Display Adapter（其他 ?:?，驱动 ）\n");
  EXPECT_EQ(text.err, "");

  const Outcome pretty = run(pxk_exe(), {"detect", "--json"}, env, scratch.path());
  EXPECT_EQ(pretty.code, 0) << pretty.err;
  EXPECT_EQ(json::parse(pretty.out), json::parse(R"({
    "os": "Microsoft Windows 11 Pro 10.0.26100", "kernel": null,
    "cpu": "Norvane Zen™ 8-Core Processor", "cpu_cores": 8, "cpu_threads": 16,
    "ram_gb": 32.0, "ram_free_gb": 8.0,
    "gpus": [
      {"name": "Norvane R9700", "vendor": "Norvane", "vendor_id": "1F7B", "device_id": "7551",
       "driver_version": "32.0.21013.1000", "memory_gb": 16.0, "gtt_gb": null},
      {"name": "Microsoft Basic Display Adapter", "vendor": "其他", "vendor_id": null,
       "device_id": null, "driver_version": "", "memory_gb": null, "gtt_gb": null}],
    "disk_path": "C:\\", "disk_total_gb": 500.0, "disk_free_gb": 100.0, "qrx_sdk": "qrx-6.2",
    "mfq_access": null, "user_groups": null, "docker": null, "python": "3.12.4"})"));
  EXPECT_TRUE(pretty.out.starts_with("{\n  \"os\": ")) << pretty.out;

  // PowerShell got the probe script as one argument, every quote and backslash of it intact.
  const std::vector<json> starts = json_lines(fakes / "powershell.starts.jsonl");
  ASSERT_EQ(starts.size(), 2u);
  const json& args = starts[0]["args"];
  ASSERT_EQ(args.size(), 4u) << args;
  EXPECT_EQ(args[0], "-NoProfile");
  EXPECT_EQ(args[1], "-NonInteractive");
  EXPECT_EQ(args[2], "-Command");
  const std::string script = args[3];
  EXPECT_EQ(script.size(), 1482u);
  EXPECT_TRUE(script.starts_with("$ErrorActionPreference='Stop';[Console]::OutputEncoding="));
  EXPECT_NE(script.find(R"('HKLM:\SYSTEM\CurrentControlSet\Control\Class\{4d36e968-)"),
            std::string::npos);
  EXPECT_NE(script.find(R"(-replace '^Docker version ([^,]+).*','$1')"), std::string::npos);
  EXPECT_TRUE(script.ends_with("python=$py} | ConvertTo-Json -Depth 4 -Compress"));
  EXPECT_EQ(starts[1]["args"], args);
}

TEST(WindowsConsole, DetectWithoutPowerShellEndsWithItsStartError) {
  TempDir scratch;
  remove_powershell();
  const Outcome o = run(pxk_exe(), {"detect"}, kClean, scratch.path());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  // The cause is the system's own text for error 2, which wine words its own way.
  EXPECT_TRUE(o.err.starts_with("Error: 运行 powershell.exe 失败\n\nCaused by:\n    ")) << o.err;
  EXPECT_TRUE(o.err.ends_with(" (os error 2)\n")) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 4) << o.err;
}

// The current user's Internet Settings proxy (the connection settings that WinHTTP reads, on
// Windows as under wine), switched on for one test and removed at its end.
class InternetSettingsProxy {
 public:
  InternetSettingsProxy(const std::string& server, const std::string& bypass) {
    // The connection settings record: a version, a counter, the flags (direct and proxy), then
    // the proxy server, the bypass list and an empty script address, each as a length and bytes.
    std::string blob;
    const auto add_dword = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    add_dword(0x46);
    add_dword(1);
    add_dword(0x3);
    for (const std::string& text : {server, bypass, std::string()}) {
      add_dword(static_cast<uint32_t>(text.size()));
      blob += text;
    }
    blob.append(32, '\0');
    std::string hex;
    for (const unsigned char c : blob) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    const Outcome set =
        run("reg.exe", {"add", kKey, "/v", kValue, "/t", "REG_BINARY", "/d", hex, "/f"}, {},
            scratch_.path());
    if (set.code != 0) throw std::runtime_error("reg add failed: " + set.out + set.err);
  }
  ~InternetSettingsProxy() {
    run("reg.exe", {"delete", kKey, "/v", kValue, "/f"}, {}, scratch_.path());
  }

 private:
  static constexpr const char* kKey =
      R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)";
  static constexpr const char* kValue = "DefaultConnectionSettings";
  TempDir scratch_;
};

// With no proxy variable set, a call to a remote host goes through the Internet Settings proxy,
// which answers the tunnel with 403 and forwards nothing. The "remote" host is 127.0.0.2: only
// 127.0.0.1 and localhost are never proxied, and a call that wrongly went direct stays on this
// machine.
TEST(WindowsConsole, RemoteCallsTakeTheInternetSettingsProxy) {
  fakes::RecordingProxy proxy;
  const InternetSettingsProxy settings("127.0.0.1:" + std::to_string(proxy.port()),
                                       "*.corp.example;<local>");
  TempDir scratch;
  const Outcome o = run(pxk_exe(), {"whoami"},
                        with({{"no_proxy", std::nullopt},
                              {"NO_PROXY", std::nullopt},
                              {"PEXARA_ARENA_AGENT_URL", "https://127.0.0.2/a2a"},
                              {"PEXARA_ARENA_TOKEN", "token-1"},
                              {"PEXARA_ARENA_CONFIG_DIR", win_path(scratch.path() / "arena")}}),
                        scratch.path());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("本机已登录（暂时连不上 Pexara Arena，未能核对：")) << o.out;
  const auto requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0][0], "CONNECT 127.0.0.2:443 HTTP/1.1");
}

// The local service in the prefix's own data home, as a Linux client on 127.0.0.1 meets it.
class WindowsService : public ::testing::Test {
 protected:
  WindowsService() {
    fs::remove(record());
    put_powershell_stand_in();
  }
  ~WindowsService() override {
    // A service a failed test left running ends with the step's wine server.
    run(pxk_exe(), {"shutdown"}, kClean, scratch_.path());
  }

  static fs::path record() { return prefix_data_home() / "daemon.json"; }
  std::optional<discovery::Discovery> published() const {
    return discovery::read_discovery(prefix_data_home());
  }
  std::unique_ptr<RunningPxk> serve(const std::vector<std::string>& args,
                                    const fs::path& exe = pxk_exe()) const {
    return std::make_unique<RunningPxk>(wine_run(), wine_args(exe, args), kClean, scratch_.path());
  }
  static httplib::Client client(const discovery::Discovery& d) {
    httplib::Client c(d.url);
    c.set_connection_timeout(5);
    c.set_read_timeout(30);
    return c;
  }
  static bool healthy(const discovery::Discovery& d) {
    const auto r = client(d).Get("/api/v1/health");
    return r && r->status == 200;
  }

  TempDir scratch_;
};

TEST_F(WindowsService, ServesALinuxClientAndEndsOnShutdown) {
  const uint16_t port = static_cast<uint16_t>(own_port_block() + 10);
  const auto service = serve({"serve", "--port", std::to_string(port)});
  std::optional<discovery::Discovery> d;
  ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return (d = published()).has_value(); }))
      << service->err();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(d->url, url);
  EXPECT_EQ(d->version, "0.3.0");
  EXPECT_EQ(d->token.size(), 48u);

  const auto health = client(*d).Get("/api/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body,
            R"({"api_version":"1","service":"PexaraLocalHelper","status":"ok","version":"0.3.0"})");
  const auto page = client(*d).Get("/ui");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
  EXPECT_NE(page->body.find("<html"), std::string::npos);

  const auto refused = client(*d).Get("/api/v1/deployments");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, R"({"error":{"message":"缺少或错误的 token（见 daemon.json）"}})");
  httplib::Client with_token = client(*d);
  with_token.set_bearer_token_auth(d->token);
  const auto listed = with_token.Get("/api/v1/deployments");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_EQ(listed->body, R"({"deployments":[]})");

  const Outcome shutdown = run(pxk_exe(), {"shutdown"}, kClean, scratch_.path());
  EXPECT_EQ(shutdown.code, 0) << shutdown.err;
  EXPECT_EQ(shutdown.out, "已停止本地服务接口\n");
  EXPECT_EQ(service->wait_exit(std::chrono::seconds(60)), 0) << service->err();
  EXPECT_EQ(service->err(), "本地服务接口：" + url + "\n");
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_FALSE(client(*d).Get("/api/v1/health"));
}

// Wine refuses a bind beside a listener whatever the binding socket's options, but words the
// refusal by them: access denied (10013) for one that set SO_REUSEADDR, which on Windows would
// have shared the port, and address in use (10048) for an exclusive one.
TEST_F(WindowsService, APortAnotherProgramListensOnIsRefusedAsInUse) {
  const uint16_t port = static_cast<uint16_t>(own_port_block() + 11);
  const HeldPort busy(port);
  const auto service = serve({"serve", "--port", std::to_string(port)});
  EXPECT_EQ(service->wait_exit(std::chrono::seconds(60)), 1);
  EXPECT_EQ(service->out(), "");
  // The system's own text, which wine words its own way.
  const std::string err = service->err();
  EXPECT_TRUE(err.starts_with("Error: ")) << err;
  EXPECT_TRUE(err.ends_with(" (os error 10048)\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(fs::exists(record()));
}

// A service that no longer answers at its recorded address is ended through its process, which
// shutdown takes for the service when it runs the same program file: also from a folder whose
// name is neither ASCII nor in the ANSI code page.
TEST_F(WindowsService, ShutdownEndsAServiceThatNoLongerAnswersFromAFolderOfAnyName) {
  const fs::path folder = scratch_.path() / "程序 Ωmega";
  fs::create_directories(folder);
  const fs::path exe = folder / "pxk.exe";
  fs::copy_file(pxk_exe(), exe);
  const uint16_t port = static_cast<uint16_t>(own_port_block() + 12);
  const auto service = serve({"serve", "--port", std::to_string(port)}, exe);
  std::optional<discovery::Discovery> d;
  ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return (d = published()).has_value(); }))
      << service->err();

  // The record now names a port where nothing listens.
  std::string text = slurp(record());
  const std::string dead = "http://127.0.0.1:" + std::to_string(own_port_block() + 13);
  text.replace(text.find(d->url), d->url.size(), dead);
  std::ofstream(record(), std::ios::binary | std::ios::trunc) << text;

  const Outcome shutdown = run(exe, {"shutdown"}, kClean, scratch_.path());
  EXPECT_EQ(shutdown.code, 0) << shutdown.err;
  EXPECT_EQ(shutdown.out, "已停止本地服务接口\n");
  EXPECT_TRUE(service->wait_exit(std::chrono::seconds(60)).has_value()) << "still serving";
  EXPECT_FALSE(healthy(*d));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(WindowsService, TheLauncherUsesARunningServiceAndStartsOneWhenNoneRuns) {
  const std::vector<EnvVar> no_window = with({{"PXK_GUI_NO_WINDOW", "1"}});

  // None runs: the launcher starts pxk.exe serve from its own folder and waits for it.
  const Outcome first = run(gui_exe(), {}, no_window, scratch_.path());
  EXPECT_EQ(first.code, 0) << first.err;
  const std::optional<discovery::Discovery> started = published();
  ASSERT_TRUE(started);
  EXPECT_TRUE(healthy(*started));
  EXPECT_EQ(slurp(prefix_data_home() / "logs/serve.log"), "本地服务接口：" + started->url + "\n");

  // One runs: the launcher uses it and starts nothing.
  const std::string record_before = slurp(record());
  const Outcome second = run(gui_exe(), {}, no_window, scratch_.path());
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(slurp(record()), record_before);
  EXPECT_TRUE(healthy(*started));

  const Outcome shutdown = run(pxk_exe(), {"shutdown"}, kClean, scratch_.path());
  EXPECT_EQ(shutdown.code, 0) << shutdown.err;
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return !healthy(*started); }));
  EXPECT_FALSE(fs::exists(record()));
}

constexpr const char* kPackagePath =
    "/ggml-org/llama.cpp/releases/download/b9/llama-b9-bin-win-vulkan-x64.zip";
constexpr const char* kModelPath = "/org/tiny-GGUF/resolve/main/tiny.gguf";

// Linux processes whose command line names `needle` (wine shows a Windows program's own path).
int processes_naming(const std::string& needle) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = slurp(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) ++found;
  }
  return found;
}

// The llama.cpp path from a release host over HTTPS with the tests' CA, which the program is
// handed as PXK_CA_BUNDLE. Schannel under wine matches a certificate's DNS name only (an IP name
// fails the host check), so the hosts are named localhost.
TEST(WindowsDeploy, LlamaCppFromAnHttpsReleaseHostThenStatusAndStop) {
  put_powershell_stand_in();  // the readiness wait asks it who listens on the server's port
  TempDir dir;
  fakes::TestCa ca;
  fakes::ReleaseHost host(&ca);
  fakes::FakeArena arena;
  const std::string model_bytes = "GGUF" + std::string(1000, 'x');
  host.add_file(kModelPath, model_bytes);
  fakes::write_zip(dir.path() / "pkg.zip",
                   {fakes::ZipEntry::from_disk("llama-server.exe",
                                               build_dir() / "fakes/fake_llama_server.exe")});
  host.add_file_from_disk(kPackagePath, dir.path() / "pkg.zip");
  const std::string host_name = "localhost:" + std::to_string(host.port());
  const uint16_t port = process::find_free_port(static_cast<uint16_t>(own_port_block() + 20));

  const json plan = {{"plan_version", 1},
                     {"source", "测试方案"},
                     {"frameworks",
                      {{{"id", "llamacpp-vulkan"},
                        {"name", "llama.cpp"},
                        {"description", ""},
                        {"status", "supported"}}}},
                     {"quillox",
                      {{"version", "1"},
                       {"windows_x64", {{"url", "https://x/q.zip"}, {"sha256", "ab"}}},
                       {"default_port", 1}}},
                     {"llamacpp",
                      {{"version", "b9"},
                       {"default_port", port},
                       {"windows_x64",
                        {{"vulkan",
                          {{"url", "https://" + host_name + kPackagePath},
                           {"sha256", Sha256::hex_of(slurp(dir.path() / "pkg.zip"))}}}}},
                       {"default_args", {"--jinja", "-c", "8192"}}}},
                     {"models",
                      {{{"id", "tiny"},
                        {"name", "Tiny Model"},
                        {"note", ""},
                        {"min_memory_gb", 1},
                        {"gguf",
                         {{"source", "huggingface"},
                          {"repo", "org/tiny-GGUF"},
                          {"file", "tiny.gguf"},
                          {"sha256", Sha256::hex_of(model_bytes)},
                          {"size", model_bytes.size()}}}}}}};
  std::ofstream(dir.path() / "plan.json") << plan.dump(2);

  const fs::path home = dir.path() / "数据 home";
  const fs::path fakes = dir.path() / "fakes";
  fs::create_directories(fakes);
  const std::vector<EnvVar> env = with({{"PXK_HOME", win_path(home)},
                                        {"PXK_HF_HOST", host_name},
                                        {"PXK_CA_BUNDLE", win_path(ca.ca_file())},
                                        {"PEXARA_ARENA_AGENT_URL", arena.agent_url()},
                                        {"PEXARA_ARENA_TOKEN", arena.token()},
                                        {"PXK_FAKE_DIR", win_path(fakes)}});
  const std::vector<std::string> with_plan = {"--plan", win_path(dir.path() / "plan.json")};
  const auto pxk = [&](std::vector<std::string> args) {
    args.insert(args.begin(), with_plan.begin(), with_plan.end());
    return run(pxk_exe(), args, env, dir.path());
  };

  const Outcome deployed = pxk({"deploy", "--framework", "llamacpp-vulkan", "--model", "tiny"});
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  EXPECT_EQ(deployed.code, 0) << deployed.err;
  EXPECT_EQ(deployed.out, "\n\n✅ 部署完成\n  地址（OpenAI 兼容）：" + base_url +
                              "\n  模型名：tiny\n  API Key：任意非空字符串\n  验证回复："
                              "我是一个用于测试的小模型。\n  生成速度：42.5 tok/s\n");
  EXPECT_NE(deployed.err.find("\n▶ 下载模型 Tiny Model\n"), std::string::npos) << deployed.err;
  const fs::path installed = home / "llamacpp/b9/vulkan/llama-server.exe";
  EXPECT_TRUE(fs::is_regular_file(installed));
  EXPECT_EQ(slurp(home / "models/gguf/tiny.gguf"), model_bytes);
  // The server got the program's own arguments, then the plan's.
  const std::vector<json> starts = json_lines(fakes / "fake_llama_server.starts.jsonl");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["args"],
            json({"-m", win_path(home / "models/gguf/tiny.gguf"), "--host", "127.0.0.1", "--port",
                  std::to_string(port), "--alias", "tiny", "--jinja", "-c", "8192"}));
  const std::string pid = std::to_string(starts[0]["pid"].get<long>());
  EXPECT_EQ(processes_naming(win_path(installed)), 1);
  // Both downloads came over the one HTTPS host, each once.
  EXPECT_EQ(host.request_count(), 2u);

  const Outcome status = pxk({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "llamacpp-vulkan  " + base_url + " 运行中 模型 tiny PID " + pid + " " +
                            win_path(home / "logs/llamacpp-vulkan.log") + "\n");

  const Outcome stopped = pxk({"stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "已停止 llamacpp-vulkan\n");
  EXPECT_TRUE(
      within(std::chrono::seconds(30), [&] { return processes_naming(win_path(installed)) == 0; }));
  const Outcome after = pxk({"status"});
  EXPECT_EQ(after.out, "还没有部署。\n");
  EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/health"));
}

}  // namespace
}  // namespace pxk::testing::wine
