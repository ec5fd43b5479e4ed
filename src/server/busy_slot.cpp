#include "server/busy_slot.hpp"

#include "server/api_error.hpp"

namespace pxk::server {
namespace {

// True when the slot's holder, still holding `held`, serves a client that has left.
bool holder_left(AppState& state, const std::string& held) {
  const std::shared_ptr<const BusyClient> client = state.busy_client.copy();
  // The look reads the kernel's connection table: never under a lock.
  return client && client->owner == held && client->gone && client->gone();
}

}  // namespace

BusySlot BusySlot::claim(std::shared_ptr<AppState> state, const std::function<std::string()>& owner,
                         std::string_view refusal) {
  Clock& clock = state->context.clock();
  const Clock::TimePoint until = clock.now() + kLeftHolderWait;
  for (;;) {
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
    if (!held) return BusySlot(std::move(state), std::move(claimed));
    if (clock.now() >= until || !holder_left(*state, *held)) {
      std::string message(refusal);
      message += *held;
      throw ApiError(409, std::move(message));
    }
    clock.sleep_for(kLeftHolderPoll, {});
  }
}

void BusySlot::serve_client(std::function<bool()> gone) {
  if (!state_) return;
  client_ = std::make_shared<const BusyClient>(BusyClient{owner_, std::move(gone)});
  state_->busy_client.with([&](std::shared_ptr<const BusyClient>& c) { c = client_; });
}

void BusySlot::release() {
  if (!state_) return;
  if (client_) {
    // Before the slot, so that no later holder's client is ever dropped here.
    state_->busy_client.with([](std::shared_ptr<const BusyClient>& c) { c.reset(); });
    client_.reset();
  }
  state_->busy.with([](std::optional<std::string>& busy) { busy.reset(); });
  state_.reset();
}

}  // namespace pxk::server
