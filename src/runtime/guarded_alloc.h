// Guarded allocation: blocks that are always there. When the run-time allocator
// has nothing left (a request for 0 bytes counts as that), the out-of-memory
// screen takes over and does not come back, so callers never test the result.
#pragma once

#include <cstdint>

void* guarded_alloc(uint16_t size);
void* guarded_zeroed_alloc(uint16_t size);
char* guarded_duplicate(const char* text);
void* guarded_realloc(void* old, uint16_t old_size, uint16_t new_size);
// The ordinary release of a guarded block (null does nothing).
void guarded_release(void* block);
