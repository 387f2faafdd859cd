/*
 * Carries events from any thread to the open tabs over long-lived HTTP answers. Senders append
 * whole event texts to the streams' queues under mu_ and wake cv_; the server calls next() for
 * each stream, which waits there, empties its queue and writes outside the lock. The same wait
 * serves probes: live() sets a flag per stream and next() answers with whether its tab is still
 * connected.
 */
#include "shell/browser/event_streams.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace bv {

using namespace std::chrono_literals;

namespace {

constexpr auto kPing = 10s;          // keeps a stream's end from going unnoticed
constexpr auto kProbeLimit = 500ms;  // how long live() waits for the streams' answers

std::string eventText(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

}  // namespace

void EventStreams::open(LoopbackServer& server, httplib::Response& res) {
  auto stream = std::make_shared<Stream>();
  stream->queue.push_back("retry: 1000\n\n");  // a tab whose host went comes back soon
  {
    std::lock_guard lk(mu_);
    // Kept events are queued under the same lock that adds the stream, so a keep() on another
    // thread lands either in kept_ before this copy or in the new stream's queue after it.
    for (const auto& [name, text] : kept_) stream->queue.push_back(text);
    streams_.push_back(stream);
    if (streams_.size() > kStreamLimit) {
      // With a limit of 8, the ninth stream drops the front one, the oldest. Its next() sees the
      // flag and ends; the callbacks' shared_ptr keeps the Stream alive until then.
      streams_.front()->closed = true;
      streams_.pop_front();
    }
  }
  cv_.notify_all();
  res.set_header("X-Accel-Buffering", "no");
  server.stream(
      res, "text/event-stream",
      [this, stream](httplib::DataSink& sink) { return next(*stream, sink); },
      [this, stream] {
        std::lock_guard lk(mu_);
        streams_.remove(stream);
      });
}

// Waits for the stream's next events, a probe or a ping's time, and writes what there is.
bool EventStreams::next(Stream& stream, httplib::DataSink& sink) {
  std::string out;
  bool probed = false;
  {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, kPing, [&] {
      return !stream.queue.empty() || stream.closed || stream.probe || closing_;
    });
    if (closing_ || stream.closed) return false;
    probed = stream.probe;
    for (auto& e : stream.queue) out += e;
    stream.queue.clear();
  }
  bool there = sink.is_writable();  // false once the tab closed its end
  // The answer is stored under the lock and announced, since live() waits for the probe flags to
  // clear.
  if (probed) {
    {
      std::lock_guard lk(mu_);
      stream.probe = false;
      stream.gone = !there;
    }
    cv_.notify_all();
  }
  if (!there) return false;
  if (out.empty()) {
    // A probe alone writes nothing; true keeps the stream open for the next round.
    if (probed) return true;
    out = ": ping\n\n";
  }
  return sink.write(out.data(), out.size());
}

void EventStreams::send(const std::string& name, const std::string& data, bool newestOnly) {
  std::string text = eventText(name, data);
  {
    std::lock_guard lk(mu_);
    if (newestOnly) {
      if (!streams_.empty()) streams_.back()->queue.push_back(text);
    } else {
      for (auto& s : streams_) s->queue.push_back(text);
    }
  }
  cv_.notify_all();
}

void EventStreams::keep(const std::string& name, const std::string& data) {
  std::string text = eventText(name, data);
  {
    std::lock_guard lk(mu_);
    kept_[name] = text;
    for (auto& s : streams_) s->queue.push_back(text);
  }
  cv_.notify_all();
}

size_t EventStreams::count() {
  std::lock_guard lk(mu_);
  return size_t(
      std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s->gone; }));
}

size_t EventStreams::live() {
  std::unique_lock lk(mu_);
  for (auto& s : streams_) s->probe = true;
  cv_.notify_all();
  cv_.wait_for(lk, kProbeLimit, [&] {
    return std::none_of(streams_.begin(), streams_.end(), [](const auto& s) { return s->probe; });
  });
  // A stream that did not answer within the limit keeps its earlier `gone`, so a slow but open tab
  // still counts.
  return size_t(
      std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s->gone; }));
}

void EventStreams::close() {
  {
    std::lock_guard lk(mu_);
    closing_ = true;
  }
  cv_.notify_all();
}

}  // namespace bv
