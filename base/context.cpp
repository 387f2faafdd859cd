#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace bv {

// Ends a context at its deadline. Holds only a weak reference, so it never keeps the context
// alive; the context's state stops and joins it when it dies.
struct DeadlineTimer {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<SteadyTime> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextID = 1;
  uint64_t running = 0;       // the callback being run now, 0 for none
  std::thread::id runningOn;  // and the thread running it
  CancelCallback parentLink;  // unregisters from the parent when this state dies
  std::shared_ptr<DeadlineTimer> timer;

  ~ContextState() {
    if (!timer) return;
    stopTimer();
    if (timer->thread.get_id() == std::this_thread::get_id())
      timer->thread.detach();
    else
      timer->thread.join();
  }

  void stopTimer() {
    {
      std::lock_guard lk(timer->mu);
      timer->stop = true;
    }
    timer->cv.notify_all();
  }

  // The error in force; a passed deadline counts before its timer has fired. Call with mu held.
  Error current() const {
    if (err || !deadline || std::chrono::steady_clock::now() < *deadline) return err;
    return errDeadline;
  }

  // Ends the context with e (first end wins; once the deadline has passed, it is the reason)
  // and runs the callbacks one by one outside the lock.
  void end(const Error& e) {
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = current() ? errDeadline : e;
    }
    cv.notify_all();
    if (timer) stopTimer();
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(mu);
        if (callbacks.empty()) break;
        auto first = callbacks.begin();
        running = first->first;
        runningOn = std::this_thread::get_id();
        fn = std::move(first->second);
        callbacks.erase(first);
      }
      fn();
      {
        std::lock_guard lk(mu);
        running = 0;
      }
      cv.notify_all();
    }
  }

  void startTimer(const std::shared_ptr<ContextState>& self, SteadyTime at) {
    timer = std::make_shared<DeadlineTimer>();
    timer->thread = std::thread([t = timer, weak = std::weak_ptr<ContextState>(self), at] {
      {
        std::unique_lock lk(t->mu);
        if (t->cv.wait_until(lk, at, [&] { return t->stop; })) return;
      }
      if (auto s = weak.lock()) s->end(errDeadline);
    });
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
    std::unique_lock lk(s->mu);
    s->callbacks.erase(id_);
    // A callback already running on another thread may still use what it captured.
    s->cv.wait(lk, [&] { return s->running != id_ || s->runningOn == std::this_thread::get_id(); });
  }
  state_.reset();
}

Context Context::background() { return Context(std::make_shared<ContextState>()); }

std::pair<Context, CancelFn> Context::make(const Context& parent, std::optional<SteadyTime> dl) {
  auto s = std::make_shared<ContextState>();
  auto inherited = parent.deadline();
  bool own = dl && (!inherited || *dl < *inherited);  // else the parent's timer ends us
  s->deadline = own ? dl : inherited;
  // The timer is set up before the parent can end this context from another thread.
  if (own && *dl <= std::chrono::steady_clock::now())
    s->end(errDeadline);
  else if (own)
    s->startTimer(s, *dl);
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

Error Context::err() const {
  std::lock_guard lk(s_->mu);
  return s_->current();
}

std::optional<SteadyTime> Context::deadline() const {
  std::lock_guard lk(s_->mu);
  return s_->deadline;
}

Error Context::waitUntil(SteadyTime until) const {
  std::unique_lock lk(s_->mu);
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  s_->cv.wait_until(lk, until, [&] { return bool(s_->err); });
  return s_->current();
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
