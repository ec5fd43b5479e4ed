#pragma once
// The service's one slot for a long task (a deploy job or a plan step run): claimed and tested in
// one locked section, held by a guard, freed when the guard is released or dropped, so that no path
// of the task leaves it held.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/app_state.hpp"

namespace pxk::server {

class BusySlot {
 public:
  // Claims AppState::busy: when it is free, stores `owner()` (called under the slot's lock, so an
  // id built there belongs to the claim) and returns the guard; when it holds a value, throws
  // ApiError 409 "{refusal}{held value}" and calls nothing. The deploy route's refusal is the
  // default; a plan step run says "已有任务在进行：".
  static BusySlot claim(std::shared_ptr<AppState> state, const std::function<std::string()>& owner,
                        std::string_view refusal = "已有部署任务在进行：");

  BusySlot(BusySlot&& other) noexcept = default;
  BusySlot& operator=(BusySlot&&) = delete;
  BusySlot(const BusySlot&) = delete;
  ~BusySlot() { release(); }

  // What the claim stored.
  const std::string& owner() const { return owner_; }
  // Clears the slot (once; later calls do nothing).
  void release();

 private:
  BusySlot(std::shared_ptr<AppState> state, std::string owner)
      : state_(std::move(state)), owner_(std::move(owner)) {}
  std::shared_ptr<AppState> state_;
  std::string owner_;
};

}  // namespace pxk::server
