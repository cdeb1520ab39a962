// Numbers as decimal text in a ring of four 16-byte buffers used in turn, so up
// to four results can be handed to one formatted write.
#pragma once

#include <cstdint>

const char* long_to_text(int32_t value);
const char* ulong_to_text(uint32_t value);
