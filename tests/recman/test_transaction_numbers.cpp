// The numbers a transaction takes (its records' change counters and
// insertion sequences) are never handed out again, whatever ends it: a
// position block still on a record that Abort took away answers 80 on the
// record that took its place and changes nothing, in one program and across
// two; Get Next from it finds a newer duplicate; and the file's next number
// only grows, after Abort, a failed End, the program's exit or a crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "support/partner.h"

namespace {

// 16-byte records: key 0 an 8-byte modifiable name with duplicates; the
// rest tells records of one name apart.
constexpr uint16_t kLength = 16;
// Records of a page each, for a transaction whose End cannot write them out.
constexpr uint16_t kWideLength = 3000;

std::vector<uint8_t> spec(uint16_t length = kLength) {
    return make_spec(length, 1, {{1, 8, 0x0001 | 0x0002}}, 0, 4096);
}

int16_t txn(uint16_t operation) { return rm_call(nullptr, operation, nullptr, 0, nullptr, 0).status; }

// One program's view of the file.
struct View {
    std::string path;
    uint16_t length = kLength;
    uint8_t pb[128] = {};
    uint8_t key[255] = {};
    uint8_t record[kWideLength] = {};

    int16_t open() { return rm_open(pb, path); }
    int16_t insert(const char* name, uint8_t tag = 0) {
        std::vector<uint8_t> r(length, 0);
        std::memcpy(r.data(), name, std::min<std::size_t>(std::strlen(name), 8));
        r[8] = tag;
        return rm_call(pb, kOpInsert, r.data(), length, key, 0).status;
    }
    int16_t op(uint16_t operation) { return rm_call(pb, operation, record, length, key, 0).status; }
    // "name/tag" of every record in physical order.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (int16_t s = op(kOpStepFirst); s == 0; s = op(kOpStepNext)) {
            out.push_back(std::string(reinterpret_cast<char*>(record),
                                      strnlen(reinterpret_cast<char*>(record), 8)) +
                          "/" + std::to_string(record[8]));
        }
        return out;
    }
};

// The file's next number as it is stored (another program's look).
long long next_number(const std::string& path) {
    sqlite3* db = nullptr;
    long long next = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT next_sequence FROM file_specification", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            next = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return next;
}

using Records = std::vector<std::string>;

TEST(TransactionNumbers, AWriteOnARecordAbortTookAwayAnswers80AndChangesNothing) {
    struct Row {
        const char* what;
        uint16_t operation;
    };
    const Row rows[] = {{"Update", kOpUpdate}, {"Delete", kOpDelete}};
    for (const Row& row : rows) {
        TempDir dir;
        View a{dir.file("users.dat")};
        View b{a.path};
        ASSERT_EQ(rm_create(a.path, spec()), 0);
        ASSERT_EQ(a.open(), 0);
        ASSERT_EQ(b.open(), 0);
        ASSERT_EQ(txn(kOpBeginTransaction), 0);
        ASSERT_EQ(a.insert("ann"), 0); // a stays on it
        ASSERT_EQ(txn(kOpAbortTransaction), 0);
        ASSERT_EQ(b.insert("bob"), 0); // takes the place ann had
        std::memset(a.record, 0, kLength);
        std::memcpy(a.record, "zed", 3);
        EXPECT_EQ(a.op(row.operation), 80) << row.what;
        EXPECT_EQ(b.records(), Records{"bob/0"}) << row.what;
    }
}

TEST(TransactionNumbers, GetNextFromARecordAbortTookAwayFindsANewerDuplicate) {
    TempDir dir;
    View a{dir.file("users.dat")};
    View b{a.path};
    ASSERT_EQ(rm_create(a.path, spec()), 0);
    ASSERT_EQ(a.open(), 0);
    ASSERT_EQ(b.open(), 0);
    ASSERT_EQ(b.insert("dup", 1), 0);
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    ASSERT_EQ(a.insert("dup", 2), 0); // a's place: after dup/1
    ASSERT_EQ(txn(kOpAbortTransaction), 0);
    ASSERT_EQ(b.insert("dup", 3), 0); // newer than anything a read
    EXPECT_EQ(a.op(kOpGetNext), 0);
    EXPECT_EQ(a.record[8], 3);
    EXPECT_EQ(a.op(kOpGetNext), 9);
}

TEST(TransactionNumbers, AnotherProgramsBlockOnARecordItsAbortTookAwayAnswers80) {
    TempDir dir;
    const std::string path = dir.file("users.dat");
    ASSERT_EQ(rm_create(path, spec()), 0);
    support::Partner partner([&](support::Partner& self) {
        View mine{path};
        self.wait_for_step();
        int status = mine.open();
        if (status == 0) status = txn(kOpBeginTransaction);
        if (status == 0) status = mine.insert("ann");
        if (status == 0) status = txn(kOpAbortTransaction);
        self.answer(status);
        for (uint16_t operation : {kOpUpdate, kOpDelete}) {
            self.wait_for_step();
            std::memset(mine.record, 0, kLength);
            std::memcpy(mine.record, "zed", 3);
            self.answer(mine.op(operation));
        }
    });
    View test{path};
    ASSERT_EQ(partner.step(), 0);
    ASSERT_EQ(test.open(), 0);
    ASSERT_EQ(test.insert("bob"), 0);
    EXPECT_EQ(partner.step(), 80) << "Update";
    EXPECT_EQ(partner.step(), 80) << "Delete";
    EXPECT_EQ(partner.finish(), 0);
    EXPECT_EQ(test.records(), Records{"bob/0"});
}

TEST(TransactionNumbers, TheNextNumberOnlyGrowsWhateverEndsATransaction) {
    // A child program takes numbers in a transaction over wide records and
    // ends it one way; the file's next number is then past all it took.
    enum class End { kAbort, kFailedEnd, kExit, kCrash };
    struct Row {
        const char* what;
        End end;
    };
    const Row rows[] = {{"Abort", End::kAbort},
                        {"an End that cannot write", End::kFailedEnd},
                        {"the program's exit", End::kExit},
                        {"a crash", End::kCrash}};
    constexpr int kInserts = 40;
    for (const Row& row : rows) {
        TempDir dir;
        const std::string path = dir.file("users.dat");
        ASSERT_EQ(rm_create(path, spec(kWideLength)), 0);
        const long long before = next_number(path);
        ASSERT_GT(before, 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            View v{path, kWideLength};
            if (v.open() != 0 || txn(kOpBeginTransaction) != 0) _exit(1);
            for (int i = 0; i < kInserts; ++i) {
                if (v.insert("u", static_cast<uint8_t>(i)) != 0) _exit(2);
            }
            if (row.end == End::kAbort && txn(kOpAbortTransaction) != 0) _exit(3);
            if (row.end == End::kFailedEnd) {
                // A file-size limit the pending pages cannot fit under.
                rlimit limit{64 * 1024, 64 * 1024};
                setrlimit(RLIMIT_FSIZE, &limit);
                if (txn(kOpEndTransaction) == 0) _exit(4);
            }
            char byte = 'y';
            (void)!write(ready[1], &byte, 1);
            if (row.end == End::kCrash) pause();
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << row.what;
        if (row.end == End::kCrash) kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (row.end != End::kCrash) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.what;
        }

        View v{path, kWideLength};
        ASSERT_EQ(v.open(), 0) << row.what; // rolls back what a crash left
        EXPECT_EQ(v.records(), Records{}) << row.what;
        EXPECT_GE(next_number(path), before + kInserts) << row.what;
        close(ready[0]);
        close(ready[1]);
    }
}

} // namespace
