// The wait for another program's lock is one deadline per call: a call that
// runs several SQLite statements, each meeting a lock held most of the time,
// waits at most the documented 2 seconds in all, then answers 85 and stores
// nothing. The lock is the fault VFS's (busy but for every Nth try) and its
// sleeps are skipped: the wait is measured as the sleeps the VFS was asked
// for, the clock the engine's deadline runs on.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "support/sqlite_faults.h"

namespace {

[[maybe_unused]] const bool faults_installed = (support::install_sqlite_faults(), true);

constexpr uint16_t kLength = 16;
constexpr long long kDocumentedWait = 2000 * 1000; // microseconds
constexpr long long kPoll = 1000;                  // one try's sleep

std::vector<uint8_t> spec() { return make_spec(kLength, 1, {{1, 8, 0x0002}}, 0, 4096); }

struct View {
    std::string path;
    uint8_t pb[128] = {};
    uint8_t key[255] = {};
    uint8_t record[kLength] = {};

    int16_t insert(const char* name) {
        uint8_t r[kLength] = {};
        std::memcpy(r, name, std::strlen(name));
        return rm_call(pb, kOpInsert, r, kLength, key, 0).status;
    }
    int16_t op(uint16_t operation) { return rm_call(pb, operation, record, kLength, key, 0).status; }
    long count() {
        uint8_t answer[64] = {};
        if (rm_call(pb, kOpStat, answer, sizeof answer, key, 0).status != 0) return -1;
        return answer[6] | answer[7] << 8;
    }
};

int16_t txn(uint16_t operation) { return rm_call(nullptr, operation, nullptr, 0, nullptr, 0).status; }

TEST(LockWait, ACallWaitsAtMostTheDocumentedWaitHoweverManyStatementsItRuns) {
    // Each call below takes the file's lock more than once (a write's begin
    // and its commit; End's commit on each of three files). The lock is free
    // only every `every`-th try: each statement alone would get it within the
    // wait, the call as a whole must not wait longer than it.
    struct Row {
        const char* what;
        unsigned every;
        bool transaction; // three files written in a transaction; the call is End
    };
    const Row rows[] = {
        {"Insert, lock free every 1,500th try", 1500, false},
        {"Insert, lock free every 1,100th try", 1100, false},
        {"End over three files, lock free every 900th try", 900, true},
    };
    for (const Row& row : rows) {
        TempDir dir;
        View files[3];
        for (int i = 0; i < 3; ++i) {
            files[i].path = dir.file("f" + std::to_string(i) + ".dat");
            ASSERT_EQ(rm_create(files[i].path, spec()), 0);
            ASSERT_EQ(rm_open(files[i].pb, files[i].path), 0);
        }
        if (row.transaction) {
            ASSERT_EQ(txn(kOpBeginTransaction), 0);
            for (View& f : files) ASSERT_EQ(f.insert("ann"), 0);
        }
        support::SqliteFault busy;
        busy.operation = support::SqliteOperation::lock;
        busy.nth = 1;
        busy.error = SQLITE_BUSY;
        busy.persistent = true;
        busy.pass_every = row.every;
        busy.files = support::SqliteFiles::database;
        support::arm_sqlite_fault(busy);
        int16_t status = row.transaction ? txn(kOpEndTransaction) : files[0].insert("bob");
        long long waited = support::sqlite_microseconds_slept();
        support::disarm_sqlite_faults();

        EXPECT_LE(waited, kDocumentedWait + kPoll) << row.what << ", status " << status;
        EXPECT_TRUE(status == 0 || status == 85) << row.what << ": " << status;
        // An 85 stored nothing (End's first commit is where it met the lock).
        long expected = status == 0 ? 1 : 0;
        EXPECT_EQ(files[0].count(), expected) << row.what;
    }
}

} // namespace
