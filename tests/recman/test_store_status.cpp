// The one table of SQLite's failures to statuses: each SQLite result, with
// the system error behind it where that decides, answers the status the
// interface header documents; the system error is the one the failed call
// left, taken by the VFS at that call, whatever ran after it.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>

#include "platform/record_manager_interface.h"
#include "recman/read_ahead.h"
#include "recman/record_store.h"
#include "support/sqlite_faults.h"
#include "support/temp_folder.h"

namespace {

[[maybe_unused]] const bool faults_installed = (support::install_sqlite_faults(), true);

TEST(StoreStatus, EverySqliteFailureHasItsStatus) {
    struct Row {
        const char* what;
        int result;
        int error; // errno the failed system call left
        int16_t status;
    };
    // clang-format off
    const Row rows[] = {
        {"disk full", SQLITE_FULL, ENOSPC, kStatusDiskFull},
        {"disk full, no errno", SQLITE_FULL, 0, kStatusDiskFull},
        {"write past the size limit", SQLITE_IOERR_WRITE, EFBIG, kStatusDiskFull},
        {"write over the quota", SQLITE_IOERR_WRITE, EDQUOT, kStatusDiskFull},
        {"sync on a full disk", SQLITE_IOERR_FSYNC, ENOSPC, kStatusDiskFull},
        {"truncate past the limit", SQLITE_IOERR_TRUNCATE, EFBIG, kStatusDiskFull},
        {"index grows on a full disk", SQLITE_IOERR_SHMSIZE, ENOSPC, kStatusDiskFull},
        {"write error", SQLITE_IOERR_WRITE, EIO, kStatusIoError},
        {"read error", SQLITE_IOERR_READ, EIO, kStatusIoError},
        {"short read", SQLITE_IOERR_SHORT_READ, 0, kStatusIoError},
        {"a read never means a full disk", SQLITE_IOERR_READ, ENOSPC, kStatusIoError},
        {"sync error", SQLITE_IOERR_FSYNC, EIO, kStatusIoError},
        {"lock error", SQLITE_IOERR_LOCK, EIO, kStatusIoError},
        {"plain I/O error", SQLITE_IOERR, EIO, kStatusIoError},
        {"no memory for I/O", SQLITE_IOERR_NOMEM, 0, kStatusOutOfMemory},
        {"damaged file", SQLITE_CORRUPT, 0, kStatusIoError},
        {"damaged index", SQLITE_CORRUPT_INDEX, 0, kStatusIoError},
        {"not a database", SQLITE_NOTADB, 0, kStatusNotRecordFile},
        {"busy", SQLITE_BUSY, 0, kStatusFileInUse},
        {"busy snapshot", SQLITE_BUSY_SNAPSHOT, 0, kStatusFileInUse},
        {"busy recovery", SQLITE_BUSY_RECOVERY, 0, kStatusFileInUse},
        {"locked", SQLITE_LOCKED, 0, kStatusFileInUse},
        {"lock protocol", SQLITE_PROTOCOL, 0, kStatusFileInUse},
        {"read-only", SQLITE_READONLY, 0, kStatusAccessDenied},
        {"read-only folder", SQLITE_READONLY_CANTINIT, 0, kStatusAccessDenied},
        {"file moved", SQLITE_READONLY_DBMOVED, 0, kStatusAccessDenied},
        {"permission", SQLITE_PERM, EACCES, kStatusAccessDenied},
        {"cannot open, no access", SQLITE_CANTOPEN, EACCES, kStatusAccessDenied},
        {"cannot open, gone", SQLITE_CANTOPEN, ENOENT, kStatusFileNotFound},
        {"cannot open, too many files", SQLITE_CANTOPEN, EMFILE, kStatusFileTableFull},
        {"cannot open, system table full", SQLITE_CANTOPEN, ENFILE, kStatusFileTableFull},
        {"cannot open, disk full", SQLITE_CANTOPEN, ENOSPC, kStatusDiskFull},
        {"cannot open, other", SQLITE_CANTOPEN, EIO, kStatusAccessDenied},
        {"out of memory", SQLITE_NOMEM, 0, kStatusOutOfMemory},
        {"unique index", SQLITE_CONSTRAINT_UNIQUE, 0, kStatusDuplicateKey},
        {"misuse", SQLITE_MISUSE, 0, kStatusIoError},
        {"schema error", SQLITE_ERROR, 0, kStatusIoError},
        {"interrupted", SQLITE_INTERRUPT, 0, kStatusIoError},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(store_status_of(row.result, row.error), row.status) << row.what;
    }
}

// A failing call of a connection: SQLite's own record of the system error
// counts too, when errno no longer tells.
TEST(StoreStatus, SqlitesRecordOfTheSystemErrorCounts) {
    sqlite3* db = nullptr;
    // A folder that does not exist: the open fails with ENOENT recorded.
    int rc = sqlite3_open_v2("/nonexistent-folder-of-corvane/x.dat", &db, SQLITE_OPEN_READWRITE,
                             nullptr);
    ASSERT_EQ(rc & 0xFF, SQLITE_CANTOPEN);
    errno = 0;
    EXPECT_EQ(store_status(db, rc), kStatusFileNotFound);
    sqlite3_close(db);
}

// A write that fails past the file-size limit is a full disk, even when
// calls after it (SQLite's rollback, anything of the program) left errno
// otherwise and SQLite recorded no system error for the failure: the
// read-ahead VFS took EFBIG at the failing write.
TEST(StoreStatus, TheErrnoOfTheFailedCallDecidesWhateverRanAfterIt) {
    support::TempFolder folder;
    ASSERT_NE(read_ahead_vfs(), nullptr);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(folder.file("t.db").c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, read_ahead_vfs()),
              SQLITE_OK);
    sqlite3_extended_result_codes(db, 1);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int error : {EFBIG, EIO}) {
        support::SqliteFault fault;
        fault.operation = support::SqliteOperation::write;
        fault.nth = 1;
        fault.error = SQLITE_IOERR_WRITE;
        fault.system_error = error;
        support::arm_sqlite_fault(fault);
        int rc = sqlite3_exec(db, "INSERT INTO t VALUES (randomblob(5000))", nullptr, nullptr,
                              nullptr);
        ASSERT_EQ(rc, SQLITE_IOERR_WRITE);
        // Nothing below the read-ahead VFS remembers the failure any more.
        support::disarm_sqlite_faults();
        errno = error == EFBIG ? EIO : ENOSPC;
        EXPECT_EQ(store_status(db, rc), error == EFBIG ? kStatusDiskFull : kStatusIoError)
            << error;
    }
    sqlite3_close(db);
}

} // namespace
