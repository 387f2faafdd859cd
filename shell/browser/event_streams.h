// The open tabs' event streams (Server-Sent Events): each has its own queue; the kept events
// (the tray's picture and title, the last view) go to every tab that connects later; at most
// kStreamLimit streams stay open, a newer one closing the oldest.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "service/loopback_server.h"

namespace bv {

class EventStreams {
 public:
  static constexpr size_t kStreamLimit = 8;

  // Answers a tab's GET /events with its stream.
  void open(LoopbackServer& server, httplib::Response& res);
  // Queues an event for every tab, or only the newest one.
  void send(const std::string& name, const std::string& data, bool newestOnly = false);
  // Queues an event for every tab and keeps it for the tabs that connect later.
  void keep(const std::string& name, const std::string& data);
  // How many tabs listen, by the streams' last writes.
  size_t count();
  // How many tabs listen, after each stream looked whether its tab is still there.
  size_t live();
  // Ends every stream; a stream opened later ends at once.
  void close();

 private:
  struct Stream {
    std::deque<std::string> queue;  // whole event texts
    bool closed = false;            // pushed out by newer streams
    bool probe = false;             // asked whether its tab is still there
    bool gone = false;              // the tab went
  };
  bool next(Stream& stream, httplib::DataSink& sink);

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Stream>> streams_;
  std::map<std::string, std::string> kept_;  // event name → its whole text
  bool closing_ = false;
};

}  // namespace bv
