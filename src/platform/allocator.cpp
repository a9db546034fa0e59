#include "platform/allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vorda::platform {

void keep_freed_memory() {
  // Setting either one also stops the allocator from moving them on its own.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeptFreedBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreedBytes));
}

void use_one_heap() { mallopt(M_ARENA_MAX, 1); }

void give_back_freed_memory() { malloc_trim(0); }

namespace {

// Advises the system on the whole pages within [start, start + bytes).
void advise_pages(const void* start, std::size_t bytes, int advice) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void prefer_huge_pages(const void* start, std::size_t bytes) { advise_pages(start, bytes, MADV_HUGEPAGE); }

void release_pages(const void* start, std::size_t bytes) { advise_pages(start, bytes, MADV_DONTNEED); }

}  // namespace vorda::platform
