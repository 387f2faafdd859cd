// The one type WebView2.h needs from this header, which mingw-w64 does not ship:
// the token that identifies an event handler registration.
#pragma once

#include <stdint.h>

typedef struct EventRegistrationToken {
  int64_t value;
} EventRegistrationToken;
