// A second writer of one session record, for the tests of concurrent appends:
// `process_session_writer <home> <session id> <count> <tag>` remembers the tasks "<tag>-1" …
// "<tag>-<count>" of the session one after another, as a second pxk process would.
#include <string>

#include "common/error.hpp"
#include "core/arena/session_store.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  pxk::Config config;
  config.data_home = {argv[1], pxk::data_home::Origin::env};
  const std::string session_id = argv[2];
  const int count = std::stoi(argv[3]);
  const std::string tag = argv[4];
  for (int i = 1; i <= count; ++i) {
    pxk::arena::remember_task(config, tag,
                              {{"contextId", session_id}, {"id", tag + "-" + std::to_string(i)}});
  }
  return 0;
}
