#include "platform/process_end.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vorda::platform {

void end_process(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // What the ordinary exit would have checked; a leak found ends the process with the
  // checker's own code.
  __lsan_do_leak_check();
#endif
  std::quick_exit(code);
}

void at_end(void (*stop)()) {
  std::atexit(stop);
  std::at_quick_exit(stop);
}

}  // namespace vorda::platform
