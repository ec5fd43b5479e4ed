#pragma once
// The stored records of an assistant conversation: one `Session` per file
// (conversations/<id>.json), with its current `AgentState`, its finished `Turn`s and one
// checkpoint `AgentState` per turn; every agent state carries the `ArenaTurn`s sent in its
// Pexara Arena session.
//
// File form (written from the same declaration that reads it): compact JSON on one line without a
// final line feed, keys in declaration order, every optional value written (`null` when none),
// free-form values with their object keys sorted, non-ASCII text as UTF-8. Reading takes the
// object form or the array form at every level by the strict reader's rules; unknown keys are
// skipped (and gone after the next save).
//
// Copies are deep: the records are plain values.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/record.hpp"

namespace pxk {
struct Config;
}

namespace pxk::server {

// One action sent in the conversation's current Pexara Arena session.
struct ArenaTurn {
  std::string tool;  // start_deployment, answer_step, remove_deployment or ask_arena
  std::optional<std::string> stage;  // answer_step: the options stage that was waiting
  std::string text;                  // the user's message of the turn that sent it

  static const json::Schema<ArenaTurn>& json_schema();
  bool operator==(const ArenaTurn&) const = default;
};

// What the assistant remembers between turns.
struct AgentState {
  std::vector<nlohmann::json> messages;       // chat-completions messages for the next model call
  std::optional<std::string> arena_sid;       // the Pexara Arena session followed
  std::optional<std::string> arena_kind;      // "deploy" or "ask"
  std::optional<std::string> stage;           // the options stage waiting for the user's choice
  std::vector<std::string> notes;             // interface events not yet given to the model
  std::vector<ArenaTurn> arena_log;           // the actions of the current Pexara Arena session
  std::optional<nlohmann::json> arena_entry;  // copy of that session's stored record
  // A pending notice that the conversation changed under Pexara Arena: (kind, text), kind
  // "stopped", "fork" or "rollback". Written as a two-element array.
  std::optional<std::pair<std::string, std::string>> rebuild;

  // Brings the state up to date with one Pexara Arena reply, a SessionReply of any JSON shape:
  // a "pexararun.result/v1" reply ends the session (end_arena_session); any other takes its
  // `session_id` as arena_sid when that is non-empty text, then keeps `stage` for
  // "pexararun.error/v1", takes it from `result.stage` for "pexararun.options/v1" (cleared when
  // that is not text) and clears it for every other schema, a missing one included. arena_kind is
  // the tool's to set, never changed here.
  void apply_result(const nlohmann::json& reply);
  // Lets go of the Pexara Arena session: its id, kind, stage, action log and stored record are
  // cleared; the messages and notes stay.
  void end_arena_session();
  // Takes `rebuild` out (it is absent afterwards). When one was pending and the state follows a
  // session whose stored record it holds (`arena_sid` set, `arena_entry` an object), the record
  // is copied under a new session id with a log entry of the rebuild's kind and text, and the
  // state follows the copy: `arena_sid` the new id, `arena_entry` the copy as stored (absent when
  // it could not be read back). The Pexara Arena side may have moved past what the conversation
  // remembers, so it goes on in the copy instead of the old session.
  void apply_rebuild(const Config& config);

  static const json::Schema<AgentState>& json_schema();
  bool operator==(const AgentState&) const = default;
};

// One finished turn.
struct Turn {
  std::string user;                   // the message as the turn took it
  std::optional<std::string> action;  // "choose" when an option of a card was picked
  std::string reply;
  std::vector<nlohmann::json> cards;  // the session replies of the turn's tool run
  std::optional<std::string> notice;  // the chat model's error text
  nlohmann::json agent;               // summary of the turn's chat model; null when none
  std::optional<std::string> rating;  // "up" or "down"
  uint64_t at = 0;                    // Unix seconds when the turn began

  static const json::Schema<Turn>& json_schema();
  bool operator==(const Turn&) const = default;
};

struct Session {
  std::string id;  // "ag-<seconds>-<8 hex>", also the file name
  std::string title;
  uint64_t created = 0;
  uint64_t updated = 0;
  std::optional<std::string> forked_from;
  AgentState state;                     // after the last turn
  std::vector<Turn> turns;              // oldest first; a turn's number is its index
  std::vector<AgentState> checkpoints;  // checkpoint i: the state before turn i began

  static const json::Schema<Session>& json_schema();
  // The file text.
  std::string serialize() const;
  // One Session and nothing after it but white space. Throws json::ReadError (without a field
  // path, as for every file the program reads back).
  static Session deserialize(std::string_view text);
  bool operator==(const Session&) const = default;
};

}  // namespace pxk::server
