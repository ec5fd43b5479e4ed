#pragma once
// The parsed command line of pxk and the entry points of the program.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pxk::cli {

namespace cloud_command {
struct Models {};
struct Chat {
  std::string message;
  std::optional<std::string> model;
};
}  // namespace cloud_command
using CloudCommands = std::variant<cloud_command::Models, cloud_command::Chat>;

namespace arena_command {
struct Profile {};
struct Run {
  std::string need;
};
struct Start {
  std::string need;
};
struct Answer {
  std::string session;
  std::string text;
};
struct Issue {
  std::string session;
  std::string step;
  std::string error_text;
};
struct Result {
  std::string session;
  bool success = false;
  std::string note;
};
struct Status {
  std::string session;
};
struct Ask {
  std::string question;
};
}  // namespace arena_command
using ArenaCommands =
    std::variant<arena_command::Profile, arena_command::Run, arena_command::Start,
                 arena_command::Answer, arena_command::Issue, arena_command::Result,
                 arena_command::Status, arena_command::Ask>;

namespace command {
struct Detect {};
struct Options {};
struct Deploy {
  std::string framework;
  std::string model;
  std::string backend;
  std::optional<uint16_t> port;
};
struct Status {};
struct Serve {
  std::optional<uint16_t> port;
};
struct Login {
  std::optional<std::string> email;
  std::optional<std::string> code;
  bool no_browser = false;
};
struct Logout {};
struct Whoami {};
struct Cloud {
  CloudCommands command;
};
struct Arena {
  ArenaCommands command;
};
struct Shutdown {};
struct Stop {
  std::optional<std::string> framework;
};
}  // namespace command
// One variant per subcommand; the index is the dispatch number.
using Commands = std::variant<command::Detect, command::Options, command::Deploy, command::Status,
                              command::Serve, command::Login, command::Logout, command::Whoami,
                              command::Cloud, command::Arena, command::Shutdown, command::Stop>;

// What the parser decided when it did not produce a command: text for each stream and the exit
// code (0 for help, 2 for a rejected command line).
struct ParseExit {
  int code = 0;
  std::string out;
  std::string err;
};

struct Cli {
  std::optional<std::string> plan;
  bool json = false;
  Commands command;

  // Parses the process's arguments (args[0] is the program's path). On help or a rejected command
  // line it writes the parser's text and ends the process (0 or 2); it returns only a command.
  static Cli parse(const std::vector<std::string>& args);
  // The same without ending the process, for tests.
  static std::variant<Cli, ParseExit> try_parse(const std::vector<std::string>& args);
};

// The body of the program: parse, load the plan, run the subcommand. Throws pxk::Error.
void run(const std::vector<std::string>& args);

// The process's main function: runs `run`, writes the error report and gives the exit code.
int c_main(int argc, char** argv);

}  // namespace pxk::cli
