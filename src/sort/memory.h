// The memory budget, its split between input and array, and the allocators.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

struct sort_t;

// Sets the C library's allocator so that freed memory goes back to the system.
void memory_initialize();
// The -S argument in bytes; 0 when it is not a valid size.
uint64_t strtomem(const char* text);
// The budget of one run from the -S size (0 = not given).
uint64_t available_memory(uint64_t size);
// The share of the run's budget that the workers' own buffers may take (formatted
// output pieces); set by the internal sort and the merge, which keep it out of the rest.
void set_worker_scratch(uint64_t bytes);
uint64_t worker_scratch();
// The share num/den of the budget that an input buffer gets.
void set_memory_ratio(const sort_t* settings, uint64_t* num, uint64_t* den);
// An anonymous mapping; ends the run when it fails.
void* xzmap(void* address, size_t length, int protection, int flags, off_t offset);
// realloc that ends the run on failure.
void* safe_realloc(void* pointer, size_t size);
void safe_free(void* pointer);
