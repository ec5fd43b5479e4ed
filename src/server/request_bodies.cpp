/*
 * Ties the JSON keys of each request record to its members, so that one generic reader can fill
 * them all. Each json_schema builds its table on the first call, in a function-local static, and
 * returns the same object from then on; C++ guarantees a single construction even when several
 * threads arrive together. SettingsIn needs the LlmChange reader above it, which in turn hands a
 * non-null value to the reader of LlmIn. That specialisation has to stay ahead of the first code
 * that would instantiate it.
 */
#include "server/request_bodies.hpp"

namespace pxk::json {

// `agent_llm`: null is a value of its own (clear), anything else must be an LlmIn (set).
template <>
struct Kind<server::LlmChange> {
  static std::string expected() { return Kind<server::LlmIn>::expected(); }
  static void read(Reader& r, server::LlmChange& out) {
    // Of all JSON values only null starts with "n", so one peeked character picks the branch.
    // `eat` takes that letter, which is why `ident` is given "ull" and not the whole word.
    if (r.peek_after_whitespace() == 'n') {
      r.eat();
      r.ident("ull");
      out.action = server::LlmChange::Action::clear;
      return;
    }
    Kind<server::LlmIn>::read(r, out.llm);
    // Set only after the record was read: if the read throws, the action keeps its former value
    // and never says `set` over a half-filled `llm`.
    out.action = server::LlmChange::Action::set;
  }
};

}  // namespace pxk::json

namespace pxk::server {

using json::defaulted;
using json::required;
using json::Schema;

const Schema<CloudChat>& CloudChat::json_schema() {
  static const Schema<CloudChat> s("CloudChat", {required("message", &CloudChat::message),
                                                 defaulted("model", &CloudChat::model)});
  return s;
}

const Schema<LlmIn>& LlmIn::json_schema() {
  static const Schema<LlmIn> s(
      "LlmIn", {required("base_url", &LlmIn::base_url), required("model", &LlmIn::model),
                defaulted("api_key", &LlmIn::api_key)});
  return s;
}

// Reads the same record type that SettingsIn nests, so a change to the keys of LlmIn affects both
// requests.
LlmIn LlmIn::deserialize(std::string_view body) {
  return json::read_without_path<LlmIn>(body);
}

// No key is required, so {} is a whole body: it leaves both texts without a value and `agent_llm`
// at `keep`.
const Schema<SettingsIn>& SettingsIn::json_schema() {
  static const Schema<SettingsIn> s("SettingsIn",
                                    {defaulted("language", &SettingsIn::language),
                                     defaulted("arena_notes", &SettingsIn::arena_notes),
                                     defaulted("agent_llm", &SettingsIn::agent_llm)});
  return s;
}

// In the array form `message` is the second element, so the place of `session_id` before it must
// be filled even though that key is defaulted.
const Schema<ChatIn>& ChatIn::json_schema() {
  static const Schema<ChatIn> s(
      "ChatIn", {defaulted("session_id", &ChatIn::session_id),
                 required("message", &ChatIn::message), defaulted("action", &ChatIn::action)});
  return s;
}

// The member starts at 0, but the key is required, so a body without it is refused and does not
// pass as turn 0.
const Schema<TurnIn>& TurnIn::json_schema() {
  static const Schema<TurnIn> s("TurnIn", {required("turn", &TurnIn::turn)});
  return s;
}

const Schema<FeedbackIn>& FeedbackIn::json_schema() {
  static const Schema<FeedbackIn> s("FeedbackIn", {required("turn", &FeedbackIn::turn),
                                                   defaulted("rating", &FeedbackIn::rating)});
  return s;
}

const Schema<RenameIn>& RenameIn::json_schema() {
  static const Schema<RenameIn> s("RenameIn", {required("title", &RenameIn::title)});
  return s;
}

const Schema<Code>& Code::json_schema() {
  static const Schema<Code> s("Code", {required("code", &Code::code)});
  return s;
}

const Schema<Email>& Email::json_schema() {
  static const Schema<Email> s("Email", {required("email", &Email::email)});
  return s;
}

const Schema<Question>& Question::json_schema() {
  static const Schema<Question> s("Question", {required("question", &Question::question)});
  return s;
}

const Schema<Need>& Need::json_schema() {
  static const Schema<Need> s("Need", {required("need", &Need::need)});
  return s;
}

const Schema<Text>& Text::json_schema() {
  static const Schema<Text> s("Text", {required("text", &Text::text)});
  return s;
}

const Schema<Choice>& Choice::json_schema() {
  static const Schema<Choice> s(
      "Choice", {required("stage", &Choice::stage), required("choice", &Choice::choice)});
  return s;
}

// The order is part of the format: [true, false] sets `confirm` to true and `report_issue` to
// false and leaves the other three at their defaults. A new key put anywhere but at the end would
// shift the meaning of such arrays.
const Schema<RunReq>& RunReq::json_schema() {
  static const Schema<RunReq> s("RunReq", {defaulted("confirm", &RunReq::confirm),
                                           defaulted("report_issue", &RunReq::report_issue),
                                           defaulted("timeout_seconds", &RunReq::timeout_seconds),
                                           defaulted("source", &RunReq::source),
                                           defaulted("run_sha256", &RunReq::run_sha256)});
  return s;
}

const Schema<IssueReq>& IssueReq::json_schema() {
  static const Schema<IssueReq> s("IssueReq", {required("step_id", &IssueReq::step_id),
                                               required("error_text", &IssueReq::error_text)});
  return s;
}

// `success` is required despite its initialiser, so a body that forgets it is not taken for a
// reported failure.
const Schema<ResultReq>& ResultReq::json_schema() {
  static const Schema<ResultReq> s(
      "ResultReq", {required("success", &ResultReq::success), defaulted("note", &ResultReq::note)});
  return s;
}

}  // namespace pxk::server
