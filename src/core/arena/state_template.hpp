#pragma once
// The shape of the state document sent with every action (machine profile, notes, situation and
// log): laid over a fixed template, it always has every key of the template, with null, an empty
// list or an empty object where it had nothing, and the entries of the deployment, GPU and plan
// step lists all get the same keys. Nothing the document holds beyond the template is removed,
// no text is cut.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pxk::arena {

// The document merged with the template (merge_template at the top); a document that is not an
// object becomes the bare template.
nlohmann::json fit_state_template(nlohmann::json document);

// Lays `templ` over `document` at key path `path` ("" at the top, "hardware.gpus" for the GPU
// list): a non-object document where the template has an object becomes an empty object first;
// each template key that is an object is merged recursively, a list with an item template (below)
// has each of its object entries merged with it (a non-list there becomes an empty list), a null
// where the template has a list becomes that empty list; every other value stays as it is, and
// keys the template lacks stay. A template that is not an object does nothing.
void merge_template(nlohmann::json& document, const nlohmann::json& templ, std::string_view path);

// The keys (all null) every entry of the list at `path` gets: for "deployments", "hardware.gpus"
// and "situation.steps"; none for any other path.
std::optional<nlohmann::json> item_template(std::string_view path);

}  // namespace pxk::arena
