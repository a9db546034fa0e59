#include "platform/allocator.h"

#include <malloc.h>

namespace vorda::platform {

void keep_freed_memory() {
  // Setting either one also stops the allocator from moving them on its own.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeptFreedBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreedBytes));
}

}  // namespace vorda::platform
