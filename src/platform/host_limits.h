// The limits of the host (Linux) that the layers under the library size their
// buffers by, each named once: a path or a name component that does not fit
// one of them is one the host could not open either.
#pragma once

#include <cstddef>

// Longest host path, its terminating zero included (the host's PATH_MAX).
inline constexpr std::size_t kHostPathSize = 4096;

// Longest host file name, one component of a path, its terminating zero
// included (the host's NAME_MAX of 255, plus one).
inline constexpr std::size_t kHostNameSize = 256;
