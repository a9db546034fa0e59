// How the C library's allocator treats the memory the program frees.
#pragma once

#include <cstddef>

namespace vorda::platform {

// The most freed memory the allocator keeps for reuse instead of handing it back to the system,
// and the smallest block it maps on its own (bigger blocks are unmapped again when freed).
inline constexpr std::size_t kKeptFreedBytes = std::size_t{256} << 20;

// Makes the allocator keep up to kKeptFreedBytes of freed memory and serve blocks below it from
// its heap. By default it maps blocks above 128 KB (a bound it raises up to 32 MB as mapped
// blocks are freed) on their own and gives the top of its heap back once twice that is free,
// so a call that builds a large answer (the task board of a large library) touched fresh pages
// every time: on 100,000 notes the page faults were a quarter of the board's time. Called
// first thing by each program.
void keep_freed_memory();

// Makes every thread allocate from one heap: what one thread freed then serves the next,
// where a heap per thread (the allocator's default, up to eight per core) would each keep
// freed memory of their own. For a program whose threads take turns at large work (the MCP
// server's workers: twelve 15 MiB requests of a client that reads nothing made it peak at
// 436 MB with a heap per thread). Called before the program starts its threads.
void use_one_heap();

// Hands the freed memory the allocator keeps back to the system (for a program falling idle
// after large work: the next large call touches fresh pages again).
void give_back_freed_memory();

// Asks the system to back the whole pages within [start, start + bytes) with huge pages (2 MB)
// as they are first written, where it allows them for such a request: a buffer of GBs then
// takes a few thousand page faults instead of a million (on a virtual machine each can cost
// tens of microseconds). The memory stays as it is otherwise.
void prefer_huge_pages(const void* start, std::size_t bytes);

// Hands the whole pages within [start, start + bytes) of memory the caller holds back to the
// system: they read as zeros afterwards. For the part of a large buffer already read and never
// read again (a message line of many MB while it is decoded), which then takes no room beside
// what is made from it.
void release_pages(const void* start, std::size_t bytes);

}  // namespace vorda::platform
