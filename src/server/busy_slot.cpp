#include "server/busy_slot.hpp"

#include "server/api_error.hpp"

namespace pxk::server {

BusySlot BusySlot::claim(std::shared_ptr<AppState> state,
                         const std::function<std::string()>& owner, std::string_view refusal) {
  std::optional<std::string> held;
  std::string claimed;
  state->busy.with([&](std::optional<std::string>& busy) {
    if (busy) {
      held = busy;
    } else {
      busy = owner();
      claimed = *busy;
    }
  });
  if (held) {
    std::string message(refusal);
    message += *held;
    throw ApiError(409, std::move(message));
  }
  return BusySlot(std::move(state), std::move(claimed));
}

void BusySlot::release() {
  if (!state_) return;
  state_->busy.with([](std::optional<std::string>& busy) { busy.reset(); });
  state_.reset();
}

}  // namespace pxk::server
