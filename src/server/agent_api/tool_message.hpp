#pragma once
// The tool result message of a chat turn: what the routing model is told about one Pexara Arena
// reply. Compact and bounded — a plan shows only its title, engine, model and step titles, options
// only their names and recommended marks — so that a long plan costs the model few tokens.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pxk::server::agent_api {

// The sentence that names the reply's kind, from its `schema` and, for a plan, the result's
// `purpose`. Any value of either (missing, not a string) is accepted.
std::string_view kind_sentence(const nlohmann::json& reply);

// {name, recommended} of each option, each value as it came (null when missing); an element that
// is not an object gives two nulls.
nlohmann::json option_brief(const nlohmann::json& options);

// The `title` of each plan step, in order, as it came (null when missing).
nlohmann::json card_titles(const nlohmann::json& steps);

// The compact JSON text of the tool message for one SessionReply (keys in byte order):
// `kind`, `schema` and `summary` (the first 800 characters, "" when not a string) always;
// `stage` and `options` when the result has an options array; `questions` when it has a questions
// array; `plan` {engine, model, steps, title} for a plan reply; `answer` (1500 characters) and
// `diagnosis` (800 characters) when they are texts. Never fails.
std::string describe_result(const nlohmann::json& reply);

}  // namespace pxk::server::agent_api
