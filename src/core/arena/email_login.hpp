#pragma once
// The login with an e-mail code, in two steps: the registration asks the service to mail a code
// and keeps the address and installation id pending in `arena.json`; the verification trades the
// code for a token.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/arena/client.hpp"

namespace pxk::arena {

// POSTs {"email": the address trimmed, "install_id": …} to <agent URL>/register. The
// installation id is the pending one (or else the stored install_id) when the pending address
// equals this one trimmed and in lower case, else a fresh new_id. On a 2xx answer it stores that
// id and the lower-cased address as pending, keeping every other field, and returns {"email":
// the lower-cased address, "expires_in": the answer's (null when missing), "status":
// "code_sent"}. A refusal throws "Pexara Arena 注册失败：" with the answer's text `error` or the
// status code; a refused or failed request writes nothing.
nlohmann::json register_email(const ArenaClient& client, std::string_view address);

// POSTs {"code": the code trimmed, "email": the pending address, "install_id": the pending id,
// or else the stored install_id} to <agent URL>/register/verify. Only a 2xx answer with a text
// token writes `arena.json`: the credentials become that token, the installation id and the
// address, and the answer is {"email": the address, "status": "registered"}. Without a pending
// registration, or an installation id for it, nothing is sent.
nlohmann::json verify_email(const ArenaClient& client, std::string_view code);

}  // namespace pxk::arena
