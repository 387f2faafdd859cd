// The browser host's port and secret, kept for the next run in a file of the user's own, so a
// tab left open finds the host again after a restart.
#pragma once

#include <string>

namespace bv {

struct Session {
  int port = 0;        // 0: none yet
  std::string secret;  // 64 lower-case hexadecimal digits
};

// The kept session; a new secret and no port when file is empty, missing or unreadable.
Session loadSession(const std::string& file);
// Keeps s in file (readable by this user only); nothing when file is empty.
void saveSession(const std::string& file, const Session& s);
// The program's session file, in the user's private runtime folder; empty where there is none.
std::string browserSessionFile();

}  // namespace bv
