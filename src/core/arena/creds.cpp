/*
 * Turns the login record into JSON text and back through a single schema, so a new field must be
 * listed there or it is neither read nor written.
 */
#include "core/arena/creds.hpp"

namespace pxk::arena {

const json::Schema<Creds>& Creds::json_schema() {
  using json::defaulted;
  // Built on the first call and shared afterwards; the language makes this initialisation
  // thread-safe.
  static const json::Schema<Creds> s("Creds", {
      defaulted("agent_url", &Creds::agent_url),
      defaulted("token", &Creds::token),
      defaulted("install_id", &Creds::install_id),
      defaulted("email", &Creds::email),
      defaulted("pending_install_id", &Creds::pending_install_id),
      defaulted("pending_email", &Creds::pending_email),
      defaulted("account", &Creds::account),
  });
  return s;
}

Creds Creds::deserialize(std::string_view text) { return json::read<Creds>(text); }

std::string Creds::to_compact() const { return json::compact(json::to_ordered_json(*this)); }

}  // namespace pxk::arena
