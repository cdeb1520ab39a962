// The faults under SQLite that the loops rely on: the nth operation of the
// kind armed fails with the result and errno asked for, once or from then
// on, only on the files chosen (by kind, and by name); a lock kept busy costs no real time; the nth
// allocation fails; disarmed, everything goes through.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/sqlite_faults.h"
#include "support/temp_folder.h"

namespace {

[[maybe_unused]] const bool faults_installed = (support::install_sqlite_faults(), true);

using support::SqliteFault;
using support::SqliteFiles;
using support::SqliteOperation;

class SqliteFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(folder_.file("t.db").c_str(), &db_), SQLITE_OK);
        sqlite3_extended_result_codes(db_, 1);
        ASSERT_EQ(exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x)"), SQLITE_OK);
    }
    void TearDown() override {
        support::disarm_sqlite_faults();
        sqlite3_close(db_);
    }
    int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    int insert() { return exec("INSERT INTO t VALUES (randomblob(100))"); }

    support::TempFolder folder_;
    sqlite3* db_ = nullptr;
};

TEST_F(SqliteFaults, TheNthOperationFailsOnceOrFromThenOn) {
    struct Row {
        const char* what;
        SqliteOperation operation;
        int error;
        int system_error;
    };
    // clang-format off
    const Row rows[] = {
        {"write, disk full", SqliteOperation::write, SQLITE_FULL, ENOSPC},
        {"write past the size limit", SqliteOperation::write, SQLITE_IOERR_WRITE, EFBIG},
        {"sync", SqliteOperation::sync, SQLITE_IOERR_FSYNC, EIO},
        {"lock", SqliteOperation::lock, SQLITE_IOERR_LOCK, EIO},
    };
    // clang-format on
    for (const Row& row : rows) {
        for (bool persistent : {false, true}) {
            SqliteFault fault;
            fault.operation = row.operation;
            fault.nth = 1;
            fault.error = row.error;
            fault.system_error = row.system_error;
            fault.persistent = persistent;
            support::arm_sqlite_fault(fault);
            errno = 0;
            int rc = insert();
            // The errno of the failed call is left behind, as a real one is.
            EXPECT_EQ(errno, row.system_error) << row.what;
            EXPECT_EQ(rc, row.error) << row.what;
            EXPECT_EQ(support::sqlite_faults_injected(), 1u) << row.what;
            EXPECT_EQ(insert() == SQLITE_OK, !persistent) << row.what;
            support::disarm_sqlite_faults();
            EXPECT_EQ(insert(), SQLITE_OK) << row.what << ": disarmed";
        }
    }
}

TEST_F(SqliteFaults, OnlyTheChosenFilesCount) {
    // A write to the database file itself happens only at a checkpoint.
    SqliteFault fault;
    fault.operation = SqliteOperation::write;
    fault.nth = 1;
    fault.error = SQLITE_IOERR_WRITE;
    fault.files = SqliteFiles::database;
    support::arm_sqlite_fault(fault);
    EXPECT_EQ(insert(), SQLITE_OK);
    EXPECT_EQ(support::sqlite_operations_seen(), 0u);
    EXPECT_NE(sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(support::sqlite_faults_injected(), 1u);

    // And of one name only: the log of other.db, not this file's.
    fault.files = SqliteFiles::log;
    fault.name = "other.db-wal";
    support::arm_sqlite_fault(fault);
    EXPECT_EQ(insert(), SQLITE_OK);
    EXPECT_EQ(support::sqlite_operations_seen(), 0u);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(folder_.file("other.db").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "PRAGMA journal_mode = WAL; CREATE TABLE o (x)", nullptr, nullptr,
                           nullptr),
              SQLITE_IOERR);
    EXPECT_EQ(support::sqlite_faults_injected(), 1u);
    sqlite3_close(other);
}

TEST_F(SqliteFaults, ABusyLockWaitsNoRealTime) {
    sqlite3_busy_timeout(db_, 2000);
    SqliteFault fault;
    fault.operation = SqliteOperation::lock;
    fault.nth = 1;
    fault.error = SQLITE_BUSY;
    fault.persistent = true;
    support::arm_sqlite_fault(fault);
    auto start = std::chrono::steady_clock::now();
    // SQLite gives up on a log lock that never comes free as a protocol error.
    int rc = insert() & 0xFF;
    EXPECT_TRUE(rc == SQLITE_BUSY || rc == SQLITE_PROTOCOL) << rc;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_GT(support::sqlite_faults_injected(), 1u); // the busy handler tried again
}

TEST_F(SqliteFaults, TheNthAllocationFails) {
    support::arm_sqlite_allocation_fault(1);
    EXPECT_EQ(exec("SELECT printf('%.*c', 5000, 'x')"), SQLITE_NOMEM);
    EXPECT_EQ(support::sqlite_faults_injected(), 1u);
    EXPECT_EQ(exec("SELECT printf('%.*c', 5000, 'x')"), SQLITE_OK);
}

TEST_F(SqliteFaults, AFailedOpenOpensNothing) {
    SqliteFault fault;
    fault.operation = SqliteOperation::open;
    fault.nth = 1;
    fault.error = SQLITE_CANTOPEN;
    fault.system_error = EMFILE;
    support::arm_sqlite_fault(fault);
    sqlite3* other = nullptr;
    int rc = sqlite3_open_v2(folder_.file("other.db").c_str(), &other,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite opens the file lazily: the fault shows at the first use.
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(other, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(rc & 0xFF, SQLITE_CANTOPEN);
    EXPECT_EQ(sqlite3_system_errno(other), EMFILE);
    sqlite3_close(other);
}

} // namespace
