// Transactions through interrupt 7Bh: Begin, End and Abort over two files,
// what other programs and this program's reads see before End (a walk too,
// at every record it stands on), every status of the transaction operations,
// Close inside a transaction, and a program killed before End.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "recman/recman_internal.h"

namespace {

// The test files: 64-byte records, key 0 a unique 8-byte name, key 1 a
// 2-byte group with duplicates; the rest is filler. Wide files have records
// of a page each, so that a few thousand fill a transaction's page cache.
constexpr uint16_t kLength = 64;
constexpr uint16_t kWideLength = 3000;

std::vector<uint8_t> spec(uint16_t length = kLength) {
    return make_spec(length, 2, {{1, 8, 0x0002}, {9, 2, 0x0100 | 0x0001 | 0x0002, 1}}, 0, 4096);
}

std::vector<uint8_t> record_of(const std::string& name, int16_t group = 0,
                               uint16_t length = kLength) {
    std::vector<uint8_t> r(length, 0);
    std::memcpy(r.data(), name.data(), std::min<std::size_t>(name.size(), 8));
    r[8] = static_cast<uint8_t>(group);
    r[9] = static_cast<uint8_t>(static_cast<uint16_t>(group) >> 8);
    for (int i = 10; i < length; ++i) r[i] = static_cast<uint8_t>(name.size() + i);
    return r;
}

std::string name_of(const uint8_t* r) {
    return std::string(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 8));
}

// Calls that carry no file: the transaction operations.
int16_t txn(uint16_t operation) { return rm_call(nullptr, operation, nullptr, 0, nullptr, 0).status; }

// Rows of a record file as another program sees them (its own connection).
long rows_seen_by_another_program(const std::string& path) {
    sqlite3* db = nullptr;
    long rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// SQLite's own integrity check of a file: "ok" when sound.
std::string integrity_of(const std::string& path) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

// One open record file of the test.
struct File {
    std::string path;
    uint16_t length = kLength;
    uint8_t pb[128] = {};
    uint8_t key[255] = {};
    uint8_t record[kWideLength] = {};

    int16_t insert(const std::string& name, int16_t group = 0) {
        std::vector<uint8_t> r = record_of(name, group, length);
        return rm_call(pb, kOpInsert, r.data(), length, key, 0).status;
    }
    int16_t get_equal(const std::string& name) {
        std::memset(key, 0, sizeof key);
        std::memcpy(key, name.data(), name.size());
        return rm_call(pb, kOpGetEqual, record, length, key, 0).status;
    }
    int16_t op(uint16_t operation, uint8_t key_number = 0) {
        return rm_call(pb, operation, record, length, key, key_number).status;
    }
    // The names in physical order.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int16_t s = op(kOpStepFirst); s == 0; s = op(kOpStepNext)) out.push_back(name_of(record));
        return out;
    }
    // Number of records from Stat.
    long count() {
        uint8_t answer[128] = {};
        if (rm_call(pb, kOpStat, answer, sizeof answer, key, 0).status != 0) return -1;
        return answer[6] | answer[7] << 8 | answer[8] << 16 | answer[9] << 24;
    }
};

class Transactions : public ::testing::Test {
protected:
    // Makes users.dat and groups.dat wide (records of kWideLength bytes), with
    // "before" in users.dat again, and closes both.
    void make_wide() {
        for (File* f : {&users, &groups}) {
            ASSERT_EQ(f->op(kOpClose), 0);
            f->length = kWideLength;
            ASSERT_EQ(rm_create(f->path, spec(kWideLength)), 0);
            ASSERT_EQ(rm_open(f->pb, f->path), 0);
        }
        ASSERT_EQ(users.insert("before"), 0);
        for (File* f : {&users, &groups}) ASSERT_EQ(f->op(kOpClose), 0);
    }

    void SetUp() override {
        users.path = dir.file("users.dat");
        groups.path = dir.file("groups.dat");
        for (File* f : {&users, &groups}) {
            ASSERT_EQ(rm_create(f->path, spec()), 0);
            ASSERT_EQ(rm_open(f->pb, f->path), 0);
        }
        ASSERT_EQ(users.insert("before"), 0);
    }

    TempDir dir;
    File users;
    File groups;
};

using Names = std::vector<std::string>;

TEST_F(Transactions, AbortUndoesInsertsUpdatesAndDeletesOnBothFiles) {
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    EXPECT_EQ(users.insert("ann"), 0);
    EXPECT_EQ(users.insert("bert"), 0);
    EXPECT_EQ(groups.insert("admins"), 0);
    ASSERT_EQ(users.get_equal("before"), 0);
    users.record[20] = 'X';
    EXPECT_EQ(users.op(kOpUpdate), 0);
    ASSERT_EQ(users.get_equal("ann"), 0);
    EXPECT_EQ(users.op(kOpDelete), 0);
    EXPECT_EQ(users.names(), (Names{"before", "bert"})); // its own writes, seen inside

    EXPECT_EQ(txn(kOpAbortTransaction), 0);
    EXPECT_EQ(users.names(), Names{"before"});
    EXPECT_EQ(groups.names(), Names{});
    EXPECT_EQ(users.count(), 1);
    EXPECT_EQ(groups.count(), 0);
    ASSERT_EQ(users.get_equal("before"), 0);
    EXPECT_EQ(users.record[20], record_of("before")[20]); // the update is undone too
}

TEST_F(Transactions, EndStoresEveryWriteAndOtherProgramsSeeNoneBefore) {
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    EXPECT_EQ(users.insert("ann"), 0);
    EXPECT_EQ(groups.insert("admins"), 0);
    ASSERT_EQ(users.get_equal("before"), 0);
    EXPECT_EQ(users.op(kOpDelete), 0);
    EXPECT_EQ(rows_seen_by_another_program(users.path), 1);
    EXPECT_EQ(rows_seen_by_another_program(groups.path), 0);

    EXPECT_EQ(txn(kOpEndTransaction), 0);
    EXPECT_EQ(rows_seen_by_another_program(users.path), 1); // ann in, before out
    EXPECT_EQ(rows_seen_by_another_program(groups.path), 1);
    for (File* f : {&users, &groups}) {
        ASSERT_EQ(f->op(kOpClose), 0);
        ASSERT_EQ(rm_open(f->pb, f->path), 0);
    }
    EXPECT_EQ(users.names(), Names{"ann"});
    EXPECT_EQ(groups.names(), Names{"admins"});
}

TEST_F(Transactions, StatusesOfTheTransactionOperations) {
    struct Row {
        const char* what;
        uint16_t operation;
        int16_t status;
    };
    // One sequence of calls, each row's status after the rows above it.
    // clang-format off
    const Row rows[] = {
        {"End with none active", kOpEndTransaction, 39},
        {"Abort with none active", kOpAbortTransaction, 39},
        {"Begin", kOpBeginTransaction, 0},
        {"Begin while active", kOpBeginTransaction, 37},
        {"concurrent Begin while active", kOpBeginConcurrentTransaction, 37},
        {"End", kOpEndTransaction, 0},
        {"End again", kOpEndTransaction, 39},
        {"concurrent Begin", kOpBeginConcurrentTransaction, 0},
        {"Begin inside the concurrent one", kOpBeginTransaction, 37},
        {"Abort", kOpAbortTransaction, 0},
        {"Abort again", kOpAbortTransaction, 39},
    };
    // clang-format on
    for (const Row& row : rows) EXPECT_EQ(txn(row.operation), row.status) << row.what;
}

TEST_F(Transactions, CreateIsRefusedInsideATransactionAndMakesNoFile) {
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    std::string path = dir.file("new.dat");
    EXPECT_EQ(rm_create(path, spec()), 41);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(rm_create(users.path, spec()), 41); // nor is an overwrite
    EXPECT_EQ(users.insert("ann"), 0);
    EXPECT_EQ(txn(kOpEndTransaction), 0);
    EXPECT_EQ(users.names(), (Names{"before", "ann"}));
    EXPECT_EQ(rm_create(path, spec()), 0); // and allowed again after End
}

TEST_F(Transactions, AFailedWriteInsideIsItsOwnAndTheOthersStay) {
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    EXPECT_EQ(users.insert("ann"), 0);
    EXPECT_EQ(users.insert("ANN"), 0); // the key is case-sensitive here
    EXPECT_EQ(users.insert("ann"), 5);
    EXPECT_EQ(users.insert("before"), 5);
    std::vector<uint8_t> short_record(10, 'x');
    EXPECT_EQ(rm_call(users.pb, kOpInsert, short_record.data(), 10, users.key, 0).status, 22);
    EXPECT_EQ(users.insert("carl"), 0);
    EXPECT_EQ(txn(kOpEndTransaction), 0);
    EXPECT_EQ(users.names(), (Names{"before", "ann", "ANN", "carl"}));
}

TEST_F(Transactions, DuplicatesKeepTheirInsertionOrderAcrossTransactions) {
    // Key 1 orders duplicates by insertion: the transaction's inserts come
    // after those before it, and those after End or Abort after them.
    // clang-format off
    auto walk_key_1 = [this] {
        Names out;
        for (int16_t s = users.op(kOpGetFirst, 1); s == 0; s = users.op(kOpGetNext, 1)) {
            out.push_back(name_of(users.record));
        }
        return out;
    };
    // clang-format on
    ASSERT_EQ(users.insert("a", 7), 0);
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    ASSERT_EQ(users.insert("b", 7), 0);
    ASSERT_EQ(users.insert("c", 7), 0);
    ASSERT_EQ(txn(kOpEndTransaction), 0);
    ASSERT_EQ(users.insert("d", 7), 0);
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    ASSERT_EQ(users.insert("e", 7), 0);
    ASSERT_EQ(txn(kOpAbortTransaction), 0);
    ASSERT_EQ(users.insert("f", 7), 0);
    EXPECT_EQ(walk_key_1(), (Names{"before", "a", "b", "c", "d", "f"}));
}

TEST_F(Transactions, ReadsInsideSeeTheirOwnWritesWhileAWalkRuns) {
    ASSERT_EQ(users.insert("bert"), 0);
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    ASSERT_EQ(users.op(kOpStepFirst), 0); // a walk is running
    EXPECT_EQ(name_of(users.record), "before");
    File second{users.path};
    ASSERT_EQ(rm_open(second.pb, second.path), 0);
    ASSERT_EQ(second.insert("carl"), 0); // through another position block
    ASSERT_EQ(users.op(kOpStepNext), 0);
    EXPECT_EQ(name_of(users.record), "bert");
    ASSERT_EQ(users.op(kOpStepNext), 0);
    EXPECT_EQ(name_of(users.record), "carl");
    EXPECT_EQ(users.op(kOpStepNext), 9);
    ASSERT_EQ(users.get_equal("bert"), 0);
    ASSERT_EQ(users.op(kOpDelete), 0);
    EXPECT_EQ(users.get_equal("bert"), 4);
    EXPECT_EQ(users.count(), 2);
    ASSERT_EQ(users.op(kOpGetFirst), 0);
    ASSERT_EQ(users.op(kOpGetNext), 0);
    EXPECT_EQ(name_of(users.record), "carl");

    ASSERT_EQ(txn(kOpAbortTransaction), 0);
    EXPECT_EQ(users.op(kOpGetNext), 9); // carl is gone; currency stays where it was
    EXPECT_EQ(users.names(), (Names{"before", "bert"}));
}

TEST_F(Transactions, AWalkShowsItsProgramsWriteToARecordItHasNotReachedYet) {
    // A walk reads records ahead of the one it stands on. Stopped after each
    // of its records in turn, inside a transaction, it meets a write of this
    // program (through another position block) to the record it would give
    // next, or a new record right after it; the rest of the walk must show
    // the file as the write left it, as a walk begun afresh does.
    struct Walk {
        const char* what;
        uint16_t first, next;
    };
    const Walk walks[] = {{"Step Next", kOpStepFirst, kOpStepNext},
                          {"Get Next on key 0", kOpGetFirst, kOpGetNext}};
    enum Write { kUpdate, kDelete, kInsert };
    const char* const write_names[] = {"update", "delete", "insert"};
    for (const char* name : {"ann", "bert", "carl", "dora", "emil", "fred", "gus", "hal"}) {
        ASSERT_EQ(users.insert(name), 0);
    }
    // A record as a walk shows it: its name, and '*' once the update marked it.
    auto shown = [](const uint8_t* r) { return name_of(r) + (r[20] == '*' ? "*" : ""); };
    auto walk_from = [&](File& f, const Walk& walk, Names* out, std::size_t limit) {
        uint16_t operation = out->empty() ? walk.first : walk.next;
        int16_t status = 0;
        while (out->size() < limit && (status = f.op(operation)) == 0) {
            out->push_back(shown(f.record));
            operation = walk.next;
        }
        return status;
    };
    File other{users.path};
    ASSERT_EQ(rm_open(other.pb, other.path), 0);
    for (const Walk& walk : walks) {
        Names whole;
        ASSERT_EQ(walk_from(users, walk, &whole, SIZE_MAX), 9);
        for (std::size_t stop = 1; stop <= whole.size(); ++stop) {
            for (Write write : {kUpdate, kDelete, kInsert}) {
                if (write != kInsert && stop == whole.size()) continue; // nothing left to change
                std::string where = std::string(walk.what) + ", " + write_names[write] +
                                    " after record " + std::to_string(stop);
                Names walked;
                ASSERT_EQ(walk_from(users, walk, &walked, stop), 0) << where;
                ASSERT_EQ(txn(kOpBeginTransaction), 0) << where;
                const std::string target = write == kInsert ? walked.back() : whole[stop];
                if (write == kInsert) {
                    ASSERT_EQ(other.insert(target + "+"), 0) << where; // next on key 0
                } else {
                    ASSERT_EQ(other.get_equal(target), 0) << where;
                    other.record[20] = '*';
                    ASSERT_EQ(other.op(write == kUpdate ? kOpUpdate : kOpDelete), 0) << where;
                }
                EXPECT_EQ(walk_from(users, walk, &walked, SIZE_MAX), 9) << where;
                Names afresh;
                walk_from(other, walk, &afresh, SIZE_MAX);
                EXPECT_NE(afresh, whole) << where;
                EXPECT_EQ(walked, afresh) << where;
                ASSERT_EQ(txn(kOpAbortTransaction), 0) << where;
            }
        }
    }
}

TEST_F(Transactions, TwoPositionBlocksOnOneFileShareTheTransaction) {
    File second;
    second.path = users.path;
    ASSERT_EQ(rm_open(second.pb, second.path), 0);
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    EXPECT_EQ(users.insert("ann"), 0);
    EXPECT_EQ(second.get_equal("ann"), 0); // sees the other block's write
    EXPECT_EQ(second.insert("bert"), 0);   // and writes without waiting for it
    EXPECT_EQ(second.insert("ann"), 5);    // the unique key covers both
    EXPECT_EQ(users.get_equal("bert"), 0);
    EXPECT_EQ(txn(kOpEndTransaction), 0);
    EXPECT_EQ(rows_seen_by_another_program(users.path), 3);
}

TEST_F(Transactions, AReadOnlyBlockReadsThePendingWritesWhicheverOpenCameFirst) {
    // One connection per file in a program, whatever mode opened it first:
    // the read-only block reads the other block's pending writes and still
    // may not write.
    struct Row {
        const char* what;
        bool read_only_first;
        const char* name;
    };
    const Row rows[] = {{"read-only open first", true, "ann"},
                        {"normal open first", false, "bert"}};
    ASSERT_EQ(users.op(kOpClose), 0);
    long records = 1; // "before"
    for (const Row& row : rows) {
        File reader;
        File writer;
        reader.path = writer.path = users.path;
        File* first = row.read_only_first ? &reader : &writer;
        File* second = row.read_only_first ? &writer : &reader;
        ASSERT_EQ(rm_open(first->pb, first->path, first == &reader ? 0xFE : 0), 0);
        ASSERT_EQ(rm_open(second->pb, second->path, second == &reader ? 0xFE : 0), 0);
        ASSERT_EQ(txn(kOpBeginTransaction), 0);
        EXPECT_EQ(writer.insert(row.name), 0) << row.what;
        ++records;
        EXPECT_EQ(reader.get_equal(row.name), 0) << row.what;
        EXPECT_EQ(reader.count(), records) << row.what;
        EXPECT_EQ(reader.insert("carl"), 46) << row.what;
        EXPECT_EQ(txn(kOpEndTransaction), 0) << row.what;
        EXPECT_EQ(rows_seen_by_another_program(users.path), records) << row.what;
        EXPECT_EQ(reader.op(kOpClose), 0);
        EXPECT_EQ(writer.op(kOpClose), 0);
    }
}

TEST_F(Transactions, CloseInsideKeepsTheWritesForEndOrAbort) {
    struct Row {
        uint16_t ending;
        Names after;
    };
    const Row rows[] = {{kOpEndTransaction, {"before", "ann"}}, {kOpAbortTransaction, {"before"}}};
    for (const Row& row : rows) {
        ASSERT_EQ(txn(kOpBeginTransaction), 0);
        ASSERT_EQ(users.insert("ann"), 0);
        ASSERT_EQ(users.op(kOpClose), 0);
        EXPECT_EQ(users.op(kOpStepFirst), 3); // the position block is no longer open
        // Opened again inside, the file shows the transaction's writes.
        ASSERT_EQ(rm_open(users.pb, users.path), 0);
        EXPECT_EQ(users.get_equal("ann"), 0);
        ASSERT_EQ(users.op(kOpClose), 0);
        EXPECT_EQ(rows_seen_by_another_program(users.path), 1);
        EXPECT_EQ(txn(row.ending), 0);
        ASSERT_EQ(rm_open(users.pb, users.path), 0);
        EXPECT_EQ(users.names(), row.after) << row.ending;
        if (users.get_equal("ann") == 0) {
            ASSERT_EQ(users.op(kOpDelete), 0);
        }
    }
}

TEST_F(Transactions, TheSeventeenthFileAnswers40AndTheTransactionGoesOn) {
    std::vector<File> files(kMaxTransactionFiles + 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].path = dir.file("f" + std::to_string(i) + ".dat");
        ASSERT_EQ(rm_create(files[i].path, spec()), 0);
        ASSERT_EQ(rm_open(files[i].pb, files[i].path), 0);
    }
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    for (int i = 0; i < kMaxTransactionFiles; ++i) ASSERT_EQ(files[i].insert("ann"), 0) << i;
    EXPECT_EQ(files[kMaxTransactionFiles].insert("ann"), 40);
    EXPECT_EQ(files[0].insert("bert"), 0); // the files already in still take writes
    EXPECT_EQ(txn(kOpEndTransaction), 0);
    EXPECT_EQ(files[0].count(), 2);
    EXPECT_EQ(files[kMaxTransactionFiles - 1].count(), 1);
    EXPECT_EQ(files[kMaxTransactionFiles].count(), 0);
}

// ------------------------------------------------------------ other processes

// Runs `body` in a child process; its exit status (-signal when killed).
template <class Body>
int in_child(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(Transactions, AWriteOnAFileAnotherProgramWritesAnswers85AndTheRestGoesOn) {
    // No connection of ours crosses the fork: the holder is a program of its own.
    for (File* f : {&users, &groups}) ASSERT_EQ(f->op(kOpClose), 0);
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // Another program in the middle of a write to users.dat.
        sqlite3* db = nullptr;
        sqlite3_open(users.path.c_str(), &db);
        int ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        char byte = ok ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    for (File* f : {&users, &groups}) ASSERT_EQ(rm_open(f->pb, f->path), 0);
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    EXPECT_EQ(groups.insert("admins"), 0);
    EXPECT_EQ(users.insert("ann"), 85); // after the record manager's wait
    EXPECT_EQ(groups.insert("staff"), 0);
    EXPECT_EQ(txn(kOpEndTransaction), 0);
    (void)!write(release[1], &byte, 1);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(users.names(), Names{"before"});
    EXPECT_EQ(groups.names(), (Names{"admins", "staff"}));
}

TEST_F(Transactions, AProgramKilledBeforeEndLeavesTheFilesAsTheyWere) {
    make_wide();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // Enough writes that SQLite spills pages into both files before End.
        File u{users.path, kWideLength};
        File g{groups.path, kWideLength};
        if (rm_open(u.pb, u.path) != 0 || rm_open(g.pb, g.path) != 0) _exit(1);
        if (txn(kOpBeginTransaction) != 0) _exit(2);
        for (int i = 0; i < 12000; ++i) {
            std::string name = "u" + std::to_string(i);
            if (u.insert(name, static_cast<int16_t>(i)) != 0 || g.insert(name) != 0) _exit(3);
        }
        char byte = 'y';
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(4);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    for (File* f : {&users, &groups}) { // pages went out, into the log
        EXPECT_TRUE(std::filesystem::exists(f->path + "-wal")) << f->path;
        EXPECT_GT(std::filesystem::file_size(f->path + "-wal"), 1000000u) << f->path;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (File* f : {&users, &groups}) {
        EXPECT_EQ(integrity_of(f->path), "ok") << f->path;
        ASSERT_EQ(rm_open(f->pb, f->path), 0);
    }
    EXPECT_EQ(users.names(), Names{"before"});
    EXPECT_EQ(groups.names(), Names{});
    EXPECT_EQ(users.insert("after"), 0); // and the files take writes again
}

TEST_F(Transactions, AFullDiskStoresNothingOnEitherFile) {
    // A file size limit stands for the full disk: writes past it fail. Few
    // writes to groups.dat (the first file of the transaction) fit; those to
    // users.dat do not, either once SQLite spills them during the writes or
    // only when End writes them out: End must not commit groups.dat then.
    // A write that fails as SQLite spills makes SQLite give the transaction
    // up (an I/O error): later writes and End answer 36.
    struct Row {
        const char* when;
        int users_rows;
        rlim_t limit;
        bool a_write_fails;
    };
    const Row rows[] = {{"at End", 60, 100000, false}, {"during the writes", 12000, 1000000, true}};
    make_wide();
    for (const Row& row : rows) {
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        int exit_status = in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            File u{users.path, kWideLength};
            File g{groups.path, kWideLength};
            if (rm_open(u.pb, u.path) != 0 || rm_open(g.pb, g.path) != 0) _exit(1);
            rlimit limit{row.limit, row.limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            // Begin, the first failing write, a write after it, End.
            int16_t got[4] = {txn(kOpBeginTransaction), 0, 0, 0};
            for (int i = 0; i < row.users_rows && got[1] == 0; ++i) {
                std::string name = "u" + std::to_string(i);
                if (i < 5) got[1] = g.insert(name);
                if (got[1] == 0) got[1] = u.insert(name);
            }
            if (got[1] != 0) got[2] = g.insert("late");
            got[3] = txn(kOpEndTransaction);
            (void)!write(pipes[1], got, sizeof got);
        });
        ASSERT_EQ(exit_status, 0) << row.when;
        int16_t got[4] = {-1, -1, -1, -1};
        ASSERT_EQ(read(pipes[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
        close(pipes[0]);
        close(pipes[1]);
        EXPECT_EQ(got[0], 0) << row.when;
        // The failing call says why: the disk is full (past the limit).
        if (row.a_write_fails) {
            EXPECT_EQ(got[1], 18) << row.when;
            EXPECT_EQ(got[2], 36) << row.when;
            EXPECT_EQ(got[3], 36) << row.when;
        } else {
            EXPECT_EQ(got[1], 0) << row.when;
            EXPECT_EQ(got[3], 18) << row.when;
        }
        for (File* f : {&users, &groups}) {
            EXPECT_EQ(integrity_of(f->path), "ok") << f->path;
            ASSERT_EQ(rm_open(f->pb, f->path), 0);
        }
        EXPECT_EQ(users.names(), Names{"before"}) << row.when;
        EXPECT_EQ(groups.names(), Names{}) << row.when;
        for (File* f : {&users, &groups}) ASSERT_EQ(f->op(kOpClose), 0);
    }
}

} // namespace
