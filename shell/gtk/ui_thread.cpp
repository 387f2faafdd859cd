/*
 * Queues functions on the GLib main loop and lets other threads block until a result is recorded.
 * invoke() is built from the rest: it posts fn, settle() records that it ran, and wait() sleeps
 * until then. The queued work shares ownership of the gate, so it can still read the stop flag
 * after the UiThread object is gone.
 */
#include "shell/gtk/ui_thread.h"

#include <glib.h>

namespace bv {

namespace {

struct Posted {
  std::function<void()> fn;
};

gboolean runPosted(gpointer data) {
  static_cast<Posted*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

UiThread::UiThread() : id_(std::this_thread::get_id()), gate_(std::make_shared<Gate>()) {}

UiThread::~UiThread() { stop(); }

void UiThread::post(std::function<void()> fn) {
  auto gate = gate_;
  auto posted = std::make_unique<Posted>(Posted{[gate, fn = std::move(fn)] {
    {
      std::lock_guard lock(gate->mu);
      if (gate->stopped) return;
    }
    // The lock is released by now, since fn may itself call settle(), which takes the same mutex.
    fn();
  }});
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, posted.release(), freePosted);
}

void UiThread::invoke(std::function<void()> fn) {
  if (onUiThread()) {
    fn();
    return;
  }
  auto ran = std::make_shared<bool>(false);
  post([this, ran, fn = std::move(fn)] {
    fn();
    settle([&] { *ran = true; });
  });
  wait([ran] { return *ran; });
}

void UiThread::wait(const std::function<bool()>& done) {
  std::unique_lock lock(gate_->mu);
  gate_->cv.wait(lock, [&] { return gate_->stopped || done(); });
}

void UiThread::settle(const std::function<void()>& record) {
  std::lock_guard lock(gate_->mu);
  record();
  gate_->cv.notify_all();
}

void UiThread::stop() {
  std::lock_guard lock(gate_->mu);
  gate_->stopped = true;
  gate_->cv.notify_all();
}

}  // namespace bv
