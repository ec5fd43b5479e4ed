#pragma once
// The service's one slot for a long task (a deploy job or a plan step run): claimed and tested in
// one locked section, held by a guard, freed when the guard is released or dropped, so that no path
// of the task leaves it held.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/app_state.hpp"

namespace pxk::server {

// How long a claim waits for a holder whose client has left to end and free the slot: the holder
// ends its step's process group within process::kGroupEndWait, and gives the slot up then.
inline constexpr std::chrono::seconds kLeftHolderWait{10};
// How often the claim looks whether that holder has freed the slot.
inline constexpr std::chrono::milliseconds kLeftHolderPoll{5};

class BusySlot {
 public:
  // Claims AppState::busy: when it is free, stores `owner()` (called under the slot's lock, so an
  // id built there belongs to the claim) and returns the guard. When it holds a value, throws
  // ApiError 409 "{refusal}{held value}" and calls nothing, unless the holder serves a client
  // (serve_client) that is found gone at this look: then the look itself stops the holder, and the
  // claim waits (on the state's clock, at most kLeftHolderWait) for it to free the slot and claims
  // it, so that a task asked for right after its client left runs. The deploy route's refusal is
  // the default; a plan step run says "已有任务在进行：".
  static BusySlot claim(std::shared_ptr<AppState> state, const std::function<std::string()>& owner,
                        std::string_view refusal = "已有部署任务在进行：");

  BusySlot(BusySlot&& other) noexcept = default;
  BusySlot& operator=(BusySlot&&) = delete;
  BusySlot(const BusySlot&) = delete;
  ~BusySlot() { release(); }

  // What the claim stored.
  const std::string& owner() const { return owner_; }
  // Names the client this holder serves, for later claims to look up (see claim): `gone` looks
  // whether the client has left and, when it has, stops this holder, which then frees the slot.
  void serve_client(std::function<bool()> gone);
  // Clears the slot (once; later calls do nothing).
  void release();

 private:
  BusySlot(std::shared_ptr<AppState> state, std::string owner)
      : state_(std::move(state)), owner_(std::move(owner)) {}
  std::shared_ptr<AppState> state_;
  std::string owner_;
  std::shared_ptr<const BusyClient> client_;
};

}  // namespace pxk::server
