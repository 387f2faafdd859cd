#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace bv {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<SteadyTime> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextID = 1;
  CancelCallback parentLink;  // unregisters from the parent when this state dies

  // Ends the context with e (first end wins) and runs the callbacks outside the lock.
  void end(const Error& e) {
    std::map<uint64_t, std::function<void()>> fns;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = e;
      fns.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : fns) fn();
  }

  // Ends the context when its deadline has passed; returns the error in force.
  Error check() {
    Error e;
    {
      std::lock_guard lk(mu);
      if (err || !deadline || std::chrono::steady_clock::now() < *deadline) return err;
    }
    end(errDeadline);
    std::lock_guard lk(mu);
    return err;
  }
};

void CancelFn::operator()() const {
  if (auto s = state_.lock()) s->end(errCanceled);
}

CancelCallback& CancelCallback::operator=(CancelCallback&& o) noexcept {
  if (this != &o) {
    this->~CancelCallback();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

CancelCallback::~CancelCallback() {
  if (auto s = state_.lock()) {
    std::lock_guard lk(s->mu);
    s->callbacks.erase(id_);
  }
  state_.reset();
}

Context Context::background() { return Context(std::make_shared<ContextState>()); }

std::pair<Context, CancelFn> Context::make(const Context& parent, std::optional<SteadyTime> dl) {
  auto s = std::make_shared<ContextState>();
  if (auto pd = parent.deadline(); pd && (!dl || *pd < *dl)) dl = pd;
  s->deadline = dl;
  std::weak_ptr<ContextState> weak = s;
  s->parentLink = parent.onCancel([weak, p = parent.s_.get()] {
    if (auto child = weak.lock()) {
      Error e;
      {
        std::lock_guard lk(p->mu);
        e = p->err;
      }
      child->end(e ? e : errCanceled);
    }
  });
  CancelFn cancel;
  cancel.state_ = s;
  return {Context(std::move(s)), cancel};
}

std::pair<Context, CancelFn> Context::withCancel(const Context& parent) {
  return make(parent, std::nullopt);
}

std::pair<Context, CancelFn> Context::withDeadline(const Context& parent, SteadyTime deadline) {
  return make(parent, deadline);
}

std::pair<Context, CancelFn> Context::withTimeout(const Context& parent,
                                                  std::chrono::nanoseconds d) {
  return make(parent, std::chrono::steady_clock::now() + d);
}

Error Context::err() const { return s_->check(); }

std::optional<SteadyTime> Context::deadline() const {
  std::lock_guard lk(s_->mu);
  return s_->deadline;
}

Error Context::waitUntil(SteadyTime until) const {
  {
    std::unique_lock lk(s_->mu);
    SteadyTime end = s_->deadline && *s_->deadline < until ? *s_->deadline : until;
    s_->cv.wait_until(lk, end, [&] { return bool(s_->err); });
  }
  return err();
}

Error Context::waitFor(std::chrono::nanoseconds d) const {
  return waitUntil(std::chrono::steady_clock::now() + d);
}

CancelCallback Context::onCancel(std::function<void()> fn) const {
  CancelCallback cb;
  {
    std::lock_guard lk(s_->mu);
    if (!s_->err) {
      cb.state_ = s_;
      cb.id_ = s_->nextID++;
      s_->callbacks.emplace(cb.id_, std::move(fn));
      return cb;
    }
  }
  fn();
  return cb;
}

}  // namespace bv
