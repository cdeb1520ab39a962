// Whole outputs: an output file that appears complete or not at all, a
// service Linux gives that DOS did not. The bytes go to a temporary file
// beside the target (TARGET.partial-PID-XXXXXX in the target's folder, PID
// the writer's process id, XXXXXX six letters or digits), which is synced and
// renamed over the target only once it is complete. So whatever stops a
// writer (a full disk, an I/O error, the program killed) no partial file lies
// under the target's name, and an existing target keeps what it held. A
// target that is a FIFO or a device is written in place and never removed.
//
// A writer holds an advisory lock (flock) on its temporary while it writes.
// A temporary is stale when its writer's process is gone and no lock is held
// on it; opening an output removes the stale temporaries of the same target
// first. Only names of exactly that form are ever removed: the record
// manager's backup names its own DEST.partial-XXXXXX, with no process id,
// and is never touched.
//
// Module state: none; each WholeOutput keeps its own.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/host_limits.h"

// What a temporary's name adds to its target's, and the room it takes at
// most: the infix, a process id of up to 10 digits, "-", 6 characters.
inline constexpr const char* kPartialInfix = ".partial-";
inline constexpr std::size_t kPartialNameRoom = 32;

struct WholeOutput {
    std::FILE* stream; // binary, where the output goes; null while not open
    bool direct;       // the target itself is written (a FIFO, a device)
    // The host path the output lands at (a symbolic link is followed to the
    // file it names), and the temporary's (empty when direct).
    char target[kHostPathSize];
    char temporary[kHostPathSize + kPartialNameRoom];
};

// Opens `output` for the host path `target` and removes the stale
// temporaries of that target. A missing or regular target gets a temporary
// beside it (with the permission bits of the existing target, or those a new
// file gets); a FIFO or a device is opened for writing as it is (a FIFO waits
// for a reader, as any open of one does). The stream is a DOS binary stream,
// so a test's injected faults reach its open (named after the target), writes
// and close. False with errno set when nothing was opened: EISDIR for a
// folder, EACCES for an existing file that may not be written, or what the
// host answered (ENOENT for a folder that does not exist, ENOSPC ...).
bool whole_output_open(WholeOutput* output, const char* target);

// Ends the output: writes out what the stream holds, syncs the temporary,
// closes it and renames it over the target (then syncs the folder, as far as
// the host lets it). True when the target holds the whole output. False with
// errno set (the first write's failure, or the sync's, close's or rename's)
// when any of it failed: the temporary is then removed and an existing
// target is as it was. A direct output is flushed and closed, and never
// removed. The output is closed either way.
bool whole_output_commit(WholeOutput* output);

// Gives the output up: closes it and removes its temporary, so the target is
// as it was (a direct output is only closed). Nothing happens to an output
// that is not open.
void whole_output_abandon(WholeOutput* output);

// Removes the stale temporaries of the host path `target` (see above) from
// its folder; the number removed.
int whole_output_remove_stale(const char* target);
