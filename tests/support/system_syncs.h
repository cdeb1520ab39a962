// The syncs of a test program as the test sees them: fsync, fdatasync and
// sync_file_range are defined in system_syncs.cpp, linked into the test
// programs that ask for it, so every call of them in the program (the record
// manager's raw calls, SQLite's) comes there first. Each call is told to an
// observer with the path of its descriptor and whether that is a folder, may
// be failed with a chosen errno (the nth sync of files, of folders, or of
// either; once or from then on), and otherwise goes on to the C library.
//
// Off until set: no observer, no fault.
#pragma once

#include <functional>
#include <string>

namespace support {

// One sync as it was asked for.
struct SyncCall {
    std::string path; // what the descriptor names (from /proc/self/fd)
    bool folder;      // the descriptor is a folder's
};

// Which syncs count towards a fault.
enum class SyncTarget { any,
                        file,
                        folder };

struct SyncFault {
    SyncTarget target = SyncTarget::any;
    unsigned nth = 0;        // 1: the first such sync after arming; 0: off
    int error = 0;           // the errno the failing sync leaves (EIO, ENOSPC ...)
    bool persistent = false; // every later one fails too
};

// Calls `observer` before each sync (empty: none); the call goes on after it.
void set_sync_observer(std::function<void(const SyncCall&)> observer);

// Arms one fault (replacing the last); the count starts from zero.
void arm_sync_fault(const SyncFault& fault);
// Turns the fault off.
void disarm_sync_fault();
// Syncs failed since the last arming.
unsigned sync_faults_injected();

} // namespace support
