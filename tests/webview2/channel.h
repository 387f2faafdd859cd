// The stand-in's link to its page host on Linux (BRIMVALE_WEBVIEW2_PAGES, "127.0.0.1:port"):
// a TCP connection per web view carrying one JSON text per line each way. What arrives is
// handed to the environment's message loop.
#pragma once

#include <winsock2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace standin {

class Channel {
 public:
  using Receive = std::function<void(const nlohmann::json&)>;
  // None when no page host is named or it cannot be reached.
  static std::unique_ptr<Channel> open(Receive receive);
  Channel() = default;
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void send(const nlohmann::json& message);

 private:
  void read(Receive receive);

  bool started_ = false;  // WSAStartup
  SOCKET socket_ = INVALID_SOCKET;
  std::mutex mu_;
  std::thread reader_;
};

std::string base64(const std::string& bytes);

}  // namespace standin
