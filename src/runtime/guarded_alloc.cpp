// Guarded allocation: blocks from the run-time allocator (dos_alloc) that are
// always there. When the allocator gives nothing (a request for 0 bytes counts
// as that) the out-of-memory screen takes over and does not come back, so no
// caller ever sees a null block. No module state.
#include "runtime/guarded_alloc.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/out_of_memory.h"

namespace {

// The largest text whose copy and terminator fit a 16-bit size.
constexpr std::size_t kLongestDuplicate = 0xFFFE;

} // namespace

void* guarded_alloc(uint16_t size) {
    void* block = dos_alloc(size);
    if (block == nullptr) out_of_memory_screen();
    return block;
}

void* guarded_zeroed_alloc(uint16_t size) {
    void* block = guarded_alloc(size);
    std::memset(block, 0, size);
    return block;
}

// A text too long for a 16-bit block size could not be held: that is exhausted
// memory, not a short block that the copy would overrun.
char* guarded_duplicate(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > kLongestDuplicate) out_of_memory_screen();
    char* copy = static_cast<char*>(guarded_alloc(static_cast<uint16_t>(length + 1)));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// The new block is taken while the old one is still held. With nothing to copy
// (old_size or new_size 0) the old block is left allocated.
void* guarded_realloc(void* old, uint16_t old_size, uint16_t new_size) {
    void* block = guarded_alloc(new_size);
    if (old != nullptr) {
        uint16_t keep = old_size < new_size ? old_size : new_size;
        if (keep != 0) {
            std::memcpy(block, old, keep);
            dos_free(old);
        }
    }
    return block;
}

void guarded_release(void* block) { dos_free(block); }
