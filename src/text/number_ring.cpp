// Numbers as decimal text in a ring of four 16-byte buffers used in turn, so up
// to four converted numbers can be handed to one formatted write. Module state:
// number_ring (the four buffers) and ring_index (the buffer used last, 0 at
// program load, so the first conversion writes buffer 1).
#include "text/number_ring.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr int kRingBuffers = 4;
constexpr int kRingBufferSize = 16; // "-2147483648" and its zero take 12

char number_ring[kRingBuffers][kRingBufferSize];
uint16_t ring_index = 0;

// Advances the shared index first and returns the buffer it now names.
char* next_buffer() {
    ring_index = static_cast<uint16_t>((ring_index + 1) % kRingBuffers);
    return number_ring[ring_index];
}

} // namespace

const char* long_to_text(int32_t value) {
    char* buffer = next_buffer();
    std::snprintf(buffer, kRingBufferSize, "%" PRId32, value);
    return buffer;
}

const char* ulong_to_text(uint32_t value) {
    char* buffer = next_buffer();
    std::snprintf(buffer, kRingBufferSize, "%" PRIu32, value);
    return buffer;
}
