// Faults under SQLite for tests: a wrapper VFS registered over the default
// one, which makes the nth read, write, sync, truncate, lock or open of the
// chosen files (of a kind, and of one name when asked) fail with a chosen
// SQLite error (SQLITE_FULL, SQLITE_IOERR and its extended codes,
// SQLITE_BUSY ...), once or from then on; and a wrapper
// over SQLite's allocator that makes the nth allocation fail. Everything else
// goes straight through to the real VFS and allocator.
//
// install_sqlite_faults() must run before SQLite does anything (before the
// first sqlite3_open, sqlite3_initialize or VFS call); the fault programs and
// the fixtures call it first. Faults are off until armed.
#pragma once

namespace support {

// The file operations a fault can hit. `lock` is a lock taken on the file
// (xLock) or on its write-ahead log index (xShmLock); `open` is the opening
// of any file SQLite keeps (the database, its log, journal, temporary files).
enum class SqliteOperation { read,
                             write,
                             sync,
                             truncate,
                             lock,
                             open };

// Which files count.
enum class SqliteFiles { any,
                         database,
                         log,
                         journal };

struct SqliteFault {
    SqliteOperation operation = SqliteOperation::write;
    unsigned nth = 0;        // 1: the first such operation after arming; 0: off
    int error = 0;           // the SQLite result the operation answers
    int system_error = 0;    // the errno left behind (EFBIG, EIO, EACCES ...)
    bool persistent = false; // every later one fails too
    SqliteFiles files = SqliteFiles::any;
    // With `persistent`: every pass_every-th of the later ones goes through
    // (0: none), as a lock another program holds most of the time.
    unsigned pass_every = 0;
    // Only files whose path ends with this count ("groups.dat-wal": that
    // file's log); null: every file of `files`.
    const char* name = nullptr;
};

// Registers the wrapper VFS as the default and the wrapper allocator; later
// calls do nothing. Aborts when SQLite refuses (it had already started).
void install_sqlite_faults();

// Arms one fault (replacing the last); the counts start from zero.
void arm_sqlite_fault(const SqliteFault& fault);
// Makes the nth allocation SQLite asks for from now fail (and with
// `persistent` every later one); 0 turns it off.
void arm_sqlite_allocation_fault(unsigned nth, bool persistent = false);
// Turns every fault off (the counts stay readable).
void disarm_sqlite_faults();

// Since the last arming: operations that counted towards the fault, and the
// failures handed out (file operations and allocations together).
unsigned sqlite_operations_seen();
unsigned sqlite_faults_injected();

// While a fault is armed, SQLite's sleeps (lock retries, busy waits) return at
// once, so a fault that keeps a lock busy costs no real time. On by default.
void set_sqlite_sleeps_skipped(bool skipped);

// Microseconds of sleep SQLite and the engine asked of the VFS since the
// last arming, skipped or not: the time their waits stood for.
long long sqlite_microseconds_slept();

// Calls `observer` (null: none) each time a fault is injected.
void set_sqlite_fault_observer(void (*observer)());

// The name of an operation, for test messages.
const char* sqlite_operation_name(SqliteOperation operation);

} // namespace support
