// libjpeg reports an error by calling back; the handlers here keep its message and jump back
// to the setjmp of the caller.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace bv {

struct JPEGErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jpegFail(j_common_ptr c, const char* text) {
  auto* e = reinterpret_cast<JPEGErrors*>(c->err);
  std::snprintf(e->message, sizeof e->message, "%s", text);
  std::longjmp(e->jump, 1);
}

[[noreturn]] inline void jpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<JPEGErrors*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

inline void jpegIgnoreMessage(j_common_ptr, int) {}

// The error manager for a codec struct: errors jump, messages go to onMessage.
inline jpeg_error_mgr* useJPEGErrors(JPEGErrors& e,
                                     void (*onMessage)(j_common_ptr, int) = jpegIgnoreMessage) {
  jpeg_error_mgr* mgr = jpeg_std_error(&e.pub);
  mgr->error_exit = jpegErrorExit;
  mgr->emit_message = onMessage;
  e.message[0] = 0;
  return mgr;
}

}  // namespace bv
