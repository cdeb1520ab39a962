// The out-of-memory screen: reports exhausted memory like a catastrophe, adds
// its advice, waits for a key, then ends with status 90 (or resumes the
// recovery point with 49).
#pragma once

[[noreturn]] void out_of_memory_screen();
