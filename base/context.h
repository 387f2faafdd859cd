// Cancellation tokens: cancel, deadline, parent-child, waits and callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace bv {

using SteadyTime = std::chrono::steady_clock::time_point;

class Context;

// Cancels the context it was made with; safe to call many times, from any thread.
class CancelFn {
 public:
  CancelFn() = default;
  void operator()() const;
  explicit operator bool() const { return !state_.expired(); }

 private:
  friend class Context;
  std::weak_ptr<struct ContextState> state_;
};

// Keeps a cancel callback registered while it lives. Its destruction waits for the callback
// when that is running on another thread at the time, so the callback's captures stay valid.
class CancelCallback {
 public:
  CancelCallback() = default;
  CancelCallback(CancelCallback&&) noexcept = default;
  CancelCallback& operator=(CancelCallback&&) noexcept;
  CancelCallback(const CancelCallback&) = delete;
  CancelCallback& operator=(const CancelCallback&) = delete;
  ~CancelCallback();

 private:
  friend class Context;
  std::weak_ptr<struct ContextState> state_;
  uint64_t id_ = 0;
};

// A shared handle; copies see the same token.
class Context {
 public:
  // Never ends.
  static Context background();
  static std::pair<Context, CancelFn> withCancel(const Context& parent);
  static std::pair<Context, CancelFn> withDeadline(const Context& parent, SteadyTime deadline);
  static std::pair<Context, CancelFn> withTimeout(const Context& parent,
                                                  std::chrono::nanoseconds d);

  // Empty while live; errCanceled or errDeadline once ended or past its deadline. Only asks:
  // a context with a deadline is ended by its own timer, which also runs its callbacks.
  Error err() const;
  bool done() const { return !err().ok(); }
  std::optional<SteadyTime> deadline() const;

  // Waits until the context ends or `until` passes; returns err() at return.
  Error waitUntil(SteadyTime until) const;
  Error waitFor(std::chrono::nanoseconds d) const;

  // Calls fn once when the context ends (at once, on this thread, if it already has).
  // fn runs on the thread that cancels, or on the deadline's timer; it must be quick and must
  // not block.
  [[nodiscard]] CancelCallback onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<ContextState> s) : s_(std::move(s)) {}
  static std::pair<Context, CancelFn> make(const Context& parent, std::optional<SteadyTime> dl);
  std::shared_ptr<ContextState> s_;
};

}  // namespace bv
