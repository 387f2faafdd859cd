/*
 * Carries JSON messages over a TCP socket, with a thread of its own for the receiving side.
 * Sending happens on the caller's thread, while received lines are parsed on the reader thread and
 * queued with later(), so the receiver runs on the environment's loop. bindThread() has to come
 * before open(), or later() has no window to post to.
 */
#include "channel.h"

#include <ws2tcpip.h>

#include "runtime.h"

namespace standin {

std::unique_ptr<Channel> Channel::open(Receive receive) {
  std::string address = utf8(envText(L"BRIMVALE_WEBVIEW2_PAGES"));
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return nullptr;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(u_short(std::stoi(address.substr(colon + 1))));
  if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) return nullptr;
  auto c = std::make_unique<Channel>();
  WSADATA wsa;
  c->started_ = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  if (!c->started_) return nullptr;
  c->socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // An early return destroys c, and the destructor then closes whatever was opened so far.
  if (c->socket_ == INVALID_SOCKET ||
      connect(c->socket_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return nullptr;
  }
  c->reader_ = std::thread([c = c.get(), receive] { c->read(receive); });
  return c;
}

Channel::~Channel() {
  if (socket_ != INVALID_SOCKET) {
    // Shutting down wakes the reader from its blocking recv; without that the join below would
    // wait for the peer.
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
  }
  if (reader_.joinable()) reader_.join();
  if (started_) WSACleanup();
}

void Channel::send(const nlohmann::json& message) {
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Held for the whole line, so that a partial send is not mixed with another thread's message.
  std::lock_guard lk(mu_);
  for (size_t at = 0; at < line.size();) {
    int n = ::send(socket_, line.data() + at, int(line.size() - at), 0);
    if (n <= 0) return;
    at += size_t(n);
  }
}

void Channel::read(Receive receive) {
  std::string pending;
  char buf[65536];
  for (;;) {
    int n = recv(socket_, buf, sizeof buf, 0);
    if (n <= 0) return;
    // TCP keeps no line bounds: after {"a":1}, a newline and {"b" one message is handed on and
    // {"b" waits for the next recv.
    pending.append(buf, size_t(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      nlohmann::json m = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (!m.is_discarded()) later([receive, m] { receive(m); });
    }
  }
}

// Three bytes become four digits, with = for the bytes lacking at the end: "Ma" gives TWE=.
std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 2]));
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

}  // namespace standin
