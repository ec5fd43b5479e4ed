#include "core/deploy/events.hpp"

namespace pxk::deploy {

const char* event_type_name(Event::Type type) {
  switch (type) {
    case Event::Type::step:
      return "step";
    case Event::Type::progress:
      return "progress";
    case Event::Type::log:
      return "log";
  }
  return "log";
}

}  // namespace pxk::deploy
