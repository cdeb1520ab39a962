// The one table from SQLite's failures to the record manager's statuses:
// what every failing SQLite call of the engine answers. SQLite names the
// failure (a full disk, an I/O error, a lock held by another program ...);
// for an I/O error or a file that cannot be opened, the system's error number
// behind it says more (a write past the file-size limit is an I/O error to
// SQLite, EFBIG to the system, and a full disk to the user). That number is
// handed to the table: what the connection's VFS took right at the failed
// system call (read_ahead.h), or SQLite's record of it. The table is
// documented beside the status table in platform/record_manager_interface.h.
// No module state.
#include <sqlite3.h>

#include <cerrno>

#include "recman/record_store.h"

namespace {

struct ResultRow {
    int result; // a primary result code, or an extended one
    int16_t status;
};

// Extended result codes that say more than their primary code; looked at first.
// clang-format off
constexpr ResultRow kExtendedResults[] = {
    {SQLITE_IOERR_NOMEM, kStatusOutOfMemory},      // no memory for an I/O buffer
    {SQLITE_READONLY_DBMOVED, kStatusAccessDenied}, // the file was renamed or removed under us
};
// clang-format on

// Primary result codes (result & 0xFF); any other failure is 2.
// clang-format off
constexpr ResultRow kPrimaryResults[] = {
    {SQLITE_FULL, kStatusDiskFull},           // no room on the disk for the write
    {SQLITE_IOERR, kStatusIoError},           // a read, write, sync or lock failed (see below)
    {SQLITE_CORRUPT, kStatusIoError},         // the file is damaged
    {SQLITE_NOTADB, kStatusNotRecordFile},    // not a database at all
    {SQLITE_BUSY, kStatusFileInUse},          // another program holds the lock
    {SQLITE_LOCKED, kStatusFileInUse},        // a table of this connection is in use
    {SQLITE_PROTOCOL, kStatusFileInUse},      // the lock kept changing hands
    {SQLITE_READONLY, kStatusAccessDenied},   // the file or its folder cannot be written
    {SQLITE_PERM, kStatusAccessDenied},       // access refused
    {SQLITE_AUTH, kStatusAccessDenied},
    {SQLITE_CANTOPEN, kStatusAccessDenied},   // the file cannot be opened (see below)
    {SQLITE_NOMEM, kStatusOutOfMemory},       // SQLite's allocator has nothing left
    {SQLITE_CONSTRAINT, kStatusDuplicateKey}, // a unique index refused the row
};
// clang-format on

struct SystemRow {
    int error; // errno
    int16_t status;
};

// The system errors behind an I/O error of a write, sync or truncate: a
// disk, a quota or a file-size limit that is full.
// clang-format off
constexpr SystemRow kWriteErrors[] = {
    {ENOSPC, kStatusDiskFull}, // no space left on the device
    {EDQUOT, kStatusDiskFull}, // the user's quota is used up
    {EFBIG, kStatusDiskFull},  // the file reached its size limit (ulimit -f)
};
// clang-format on

// The system errors behind a file (the record file, its log or its index)
// that cannot be opened; anything else is 46.
// clang-format off
constexpr SystemRow kOpenErrors[] = {
    {ENOENT, kStatusFileNotFound},  // the file or a folder on its path is gone
    {ENOTDIR, kStatusFileNotFound},
    {EMFILE, kStatusFileTableFull}, // this program has too many files open
    {ENFILE, kStatusFileTableFull}, // the system has too many files open
    {ENOSPC, kStatusDiskFull},      // no room for a new file
    {EDQUOT, kStatusDiskFull},
};
// clang-format on

// The I/O errors whose system error can be a full disk.
bool is_write_error(int result) {
    switch (result) {
    case SQLITE_IOERR:
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_DIR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
    case SQLITE_IOERR_SHMSIZE:
        return true;
    default:
        return false;
    }
}

// The errno of the last failed call of `db`'s VFS, as the VFS answers it
// (the read-ahead VFS took it right at the call); 0 without one.
int vfs_error(sqlite3* db) {
    sqlite3_vfs* vfs = nullptr;
    if (db == nullptr ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK ||
        vfs == nullptr || vfs->xGetLastError == nullptr) {
        return 0;
    }
    return vfs->xGetLastError(vfs, 0, nullptr);
}

template <std::size_t N>
int16_t system_status(const SystemRow (&rows)[N], int error, int16_t otherwise) {
    for (const SystemRow& row : rows) {
        if (row.error == error) return row.status;
    }
    return otherwise;
}

} // namespace

int16_t store_status_of(int result, int system_error) {
    for (const ResultRow& row : kExtendedResults) {
        if (row.result == result) return row.status;
    }
    int16_t status = kStatusIoError;
    for (const ResultRow& row : kPrimaryResults) {
        if (row.result == (result & 0xFF)) status = row.status;
    }
    if (is_write_error(result)) {
        status = system_status(kWriteErrors, system_error, status);
    } else if ((result & 0xFF) == SQLITE_CANTOPEN) {
        status = system_status(kOpenErrors, system_error, kStatusAccessDenied);
    }
    return status;
}

int16_t store_status(sqlite3* db, int result) {
    // What the connection's VFS took at its last failed call first (SQLite
    // does not record every failure: a write that fails in a commit or a
    // cache flush goes unrecorded); SQLite's own record second.
    int16_t status = store_status_of(result, vfs_error(db));
    if (status == store_status_of(result, 0)) {
        status = store_status_of(result, db != nullptr ? sqlite3_system_errno(db) : 0);
    }
    return status;
}
