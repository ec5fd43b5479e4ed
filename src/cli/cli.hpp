#pragma once
// The parsed command line of pxk and the entry points of the program.

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/output.hpp"

namespace pxk::cli {

// The records of the subcommands. Each names its subcommand once (`name`), for the command table
// and the dispatch.
namespace cloud_command {
struct Models {
  static constexpr const char* name = "models";
};
struct Chat {
  static constexpr const char* name = "chat";
  std::string message;
  std::optional<std::string> model;
};
}  // namespace cloud_command
using CloudCommands = std::variant<cloud_command::Models, cloud_command::Chat>;

namespace arena_command {
struct Profile {
  static constexpr const char* name = "profile";
};
struct Run {
  static constexpr const char* name = "run";
  std::string need;
};
struct Start {
  static constexpr const char* name = "start";
  std::string need;
};
struct Answer {
  static constexpr const char* name = "answer";
  std::string session;
  std::string text;
};
struct Issue {
  static constexpr const char* name = "issue";
  std::string session;
  std::string step;
  std::string error_text;
};
struct Result {
  static constexpr const char* name = "result";
  std::string session;
  bool success = false;
  std::string note;
};
struct Status {
  static constexpr const char* name = "status";
  std::string session;
};
struct Ask {
  static constexpr const char* name = "ask";
  std::string question;
};
}  // namespace arena_command
using ArenaCommands =
    std::variant<arena_command::Profile, arena_command::Run, arena_command::Start,
                 arena_command::Answer, arena_command::Issue, arena_command::Result,
                 arena_command::Status, arena_command::Ask>;

namespace command {
struct Detect {
  static constexpr const char* name = "detect";
};
struct Options {
  static constexpr const char* name = "options";
};
struct Deploy {
  static constexpr const char* name = "deploy";
  std::string framework;
  std::string model;
  std::string backend;
  std::optional<uint16_t> port;
};
struct Status {
  static constexpr const char* name = "status";
};
struct Serve {
  static constexpr const char* name = "serve";
  std::optional<uint16_t> port;
};
struct Login {
  static constexpr const char* name = "login";
  std::optional<std::string> email;
  std::optional<std::string> code;
  bool no_browser = false;
};
struct Logout {
  static constexpr const char* name = "logout";
};
struct Whoami {
  static constexpr const char* name = "whoami";
};
struct Cloud {
  static constexpr const char* name = "cloud";
  CloudCommands command;
};
struct Arena {
  static constexpr const char* name = "arena";
  ArenaCommands command;
};
struct Shutdown {
  static constexpr const char* name = "shutdown";
};
struct Stop {
  static constexpr const char* name = "stop";
  std::optional<std::string> framework;
};
}  // namespace command
// One variant per subcommand; the index is the dispatch number and the order of the help's list.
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

  // Matches the process's arguments (args[0] is the program's path) against the command table:
  // the parsed command line, or, for help or a rejected command line, what to print and the exit
  // code. It prints nothing and never ends the process.
  static std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args);
};

// The body of the program: parses the command line, loads the plan and runs the one subcommand
// named, writing through `output` and reading the answers to its questions from `input`. Returns
// the exit code of help or a rejected command line, or 0 after the subcommand ran; a failed
// subcommand throws pxk::Error.
int run(const std::vector<std::string>& args, Output& output, std::istream& input = std::cin);

// The frame around `run`: a pxk::Error becomes its report ("Error: …", with its causes) on
// standard error and exit code 1; any other exception is a defect and ends as a panic with 101.
// Returns the exit code.
int main(const std::vector<std::string>& args, Output& output, std::istream& input = std::cin);

// The process's main function: the console set up for UTF-8, the arguments as UTF-8, `main` on
// the process's standard streams.
int c_main(int argc, char** argv);

}  // namespace pxk::cli
