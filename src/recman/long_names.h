// Host paths longer than SQLite's own VFS takes. The unix VFS sizes some of
// its buffers by its limit of 512 bytes (a journal's database name, the
// folder it syncs), so a record file deeper than that could not be opened
// although the host opens paths of up to kHostPathSize. The read-ahead VFS,
// through which the engine opens every file, takes paths up to the host's
// limit and hands the base VFS a name of the same file that it takes: the
// file's name under /proc/self/fd/N, N a descriptor of its folder held while
// the name is in use. Only src/recman includes this. No module state.
#pragma once

#include <cstddef>

// Room for a short name: the folder's descriptor path, a slash, one name
// component and its zero.
inline constexpr std::size_t kShortNameSize = 48 + 256;

// A name of a file through a descriptor of its folder (plain data: it lives
// inside SQLite's file objects).
struct ShortName {
    int folder;                 // the descriptor held; -1: none
    char text[kShortNameSize];  // "/proc/self/fd/N/NAME"
};
inline constexpr ShortName kNoShortName = {-1, {}};

// When `name` (an absolute host path, as SQLite's full path names are) is
// `limit` bytes or longer, opens its folder and writes the short name of the
// same file into *shortened, then answers it; a shorter name is answered as
// it is and *shortened is left without a folder. Null with errno set when
// the folder cannot be opened (ENAMETOOLONG for a last part longer than a
// name component may be).
const char* short_name_of(const char* name, std::size_t limit, ShortName* shortened);

// Lets go of the folder a short name holds; a name without one is left so.
void release_short_name(ShortName* shortened);
