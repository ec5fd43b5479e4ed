#pragma once
// The account subcommands: `login` (device code in a browser, or an e-mail code in two steps),
// `logout` and `whoami`. Every line goes to standard output; `login` and `logout` ignore --json.

#include <string>

#include "cli/cli.hpp"
#include "cli/invocation.hpp"
#include "core/arena/account.hpp"

namespace pxk::cli {

// The name the console shows for a login: detail.user.display_name when it is a text, else "".
std::string display_name(const arena::ArenaStatus& status);

// `login`: with --code verifies the e-mail code (--email is then ignored); with --email asks the
// service to mail a code; otherwise the device login: opens the verification page (unless
// --no-browser; only an https page is ever opened), prints where to go and the user code, and
// waits for the approval. A login that the service does not accept right away fails the command.
void run_command(const command::Login& login, const Invocation& run);

// `logout`: revokes the stored login at the service where it can and removes it locally in every
// case; says which of the two happened.
void run_command(const command::Logout&, const Invocation& run);

// `whoami`: asks the service whether the login holds (--json: the status record). While the
// service cannot be reached it says whether a token is held, and succeeds.
void run_command(const command::Whoami&, const Invocation& run);

}  // namespace pxk::cli
