#pragma once
// The kinds of Pexara Arena replies and the one-line summary of a reply document. A reply
// document (the `data` of a TaskReply) is free-form: its member "schema" names the kind, and every
// reader takes only the members it needs, each only when it has the expected JSON type.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pxk::arena {

// The kinds of reply documents, each schema "pexararun.<kind>/v1". `other` stands for every other
// schema and for a document without one: such a reply changes nothing by its kind.
enum class ReplyKind { plan, answer, fix, need_info, options, result, error, other };

// The schema texts of the kinds (the wire form).
inline constexpr std::string_view kPlanSchema = "pexararun.plan/v1";
inline constexpr std::string_view kAnswerSchema = "pexararun.answer/v1";
inline constexpr std::string_view kFixSchema = "pexararun.fix/v1";
inline constexpr std::string_view kNeedInfoSchema = "pexararun.need_info/v1";
inline constexpr std::string_view kOptionsSchema = "pexararun.options/v1";
inline constexpr std::string_view kResultSchema = "pexararun.result/v1";
inline constexpr std::string_view kErrorSchema = "pexararun.error/v1";

// The member "schema" of `data` when `data` is an object and that member is a text; empty text
// otherwise. A view into `data`.
std::string_view schema_of(const nlohmann::json& data);

// The kind a schema text names (exact, case-sensitive); `other` for any other text.
ReplyKind reply_kind(std::string_view schema);

// "{schema} {text}" trimmed at both ends, where text is the first non-empty text among "title",
// "answer", "diagnosis", "stage" and "error", else the text items of a "questions" list joined
// with "; ", else empty. An empty document or a non-object gives empty text. Never fails.
std::string reply_summary(const nlohmann::json& data);

}  // namespace pxk::arena
