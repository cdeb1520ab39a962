// End over several files is all or nothing: a child program runs
// transactions over three files without pause (each inserts a record into
// every file, sets every file's counter record to the transaction's number,
// and deletes an older record of the third) and is killed with SIGKILL at a
// random moment, again and again on the same files; after every kill the
// three files open, pass the whole-file check and hold the same transactions,
// each whole. Also an I/O error injected at every write and sync of End, one
// at a time: afterwards, once the files are open again, they hold the
// transaction in all three or in none. And a file of the format before the
// log of such an End opens and is brought to this one.
//
// CORVANE_CRASH_RUNS sets the number of kills (200 unless given), as `make
// crash` does for the long run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_calls.h"
#include "recman/file_check.h"
#include "support/older_formats.h"
#include "support/sqlite_faults.h"

namespace {

[[maybe_unused]] const bool faults_installed = (support::install_sqlite_faults(), true);

// 16-byte records: an 8-byte unique name (key 0), a 4-byte number.
constexpr uint16_t kLength = 16;
constexpr int kFiles = 3;
constexpr const char* kCounter = "count"; // holds the last transaction's number
constexpr int kKeptOnThird = 5;           // the third file keeps the last few

std::vector<uint8_t> spec() { return make_spec(kLength, 1, {{1, 8, kKeyFlagModifiable}}, 0, 4096); }

int16_t txn(uint16_t operation) { return rm_call(nullptr, operation, nullptr, 0, nullptr, 0).status; }

std::string name_of(int transaction) {
    char name[16];
    std::snprintf(name, sizeof name, "t%07d", transaction);
    return name;
}

// One open file.
struct File {
    std::string path;
    uint8_t pb[128] = {};
    uint8_t key[255] = {};
    uint8_t record[kLength] = {};

    int16_t open() { return rm_open(pb, path); }
    int16_t close() { return rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status; }
    int16_t get_equal(const std::string& name) {
        std::memset(key, 0, sizeof key);
        std::memcpy(key, name.data(), name.size());
        return rm_call(pb, kOpGetEqual, record, kLength, key, 0).status;
    }
    int16_t insert(const std::string& name, uint32_t number) {
        uint8_t r[kLength] = {};
        std::memcpy(r, name.data(), name.size());
        std::memcpy(r + 8, &number, 4);
        return rm_call(pb, kOpInsert, r, kLength, key, 0).status;
    }
    // The counter's number, or -1.
    long counter() {
        if (get_equal(kCounter) != 0) return -1;
        uint32_t number = 0;
        std::memcpy(&number, record + 8, 4);
        return number;
    }
    int16_t set_counter(uint32_t number) {
        int16_t status = get_equal(kCounter);
        if (status != 0) return status;
        std::memcpy(record + 8, &number, 4);
        return rm_call(pb, kOpUpdate, record, kLength, key, 0).status;
    }
    int16_t remove(const std::string& name) {
        int16_t status = get_equal(name);
        return status != 0 ? status : rm_call(pb, kOpDelete, nullptr, 0, key, 0).status;
    }
    // The names of its transactions' records, in key order.
    std::vector<std::string> transactions() {
        std::vector<std::string> names;
        for (int16_t s = rm_call(pb, kOpGetFirst, record, kLength, key, 0).status; s == 0;
             s = rm_call(pb, kOpGetNext, record, kLength, key, 0).status) {
            std::string name(reinterpret_cast<char*>(record), strnlen(reinterpret_cast<char*>(record), 8));
            if (name != kCounter) names.push_back(name);
        }
        return names;
    }
};

// One transaction over the three files: number `n` everywhere.
int16_t one_transaction(File* files, uint32_t n) {
    int16_t status = txn(kOpBeginTransaction);
    for (int f = 0; f < kFiles && status == 0; ++f) {
        status = files[f].insert(name_of(static_cast<int>(n)), n);
        if (status == 0) status = files[f].set_counter(n);
        if (status == 0 && f == kFiles - 1 && n > kKeptOnThird) {
            status = files[f].remove(name_of(static_cast<int>(n) - kKeptOnThird));
        }
    }
    if (status != 0) {
        txn(kOpAbortTransaction);
        return status;
    }
    return txn(kOpEndTransaction);
}

// What the files must hold after transactions 1 ... n, each whole.
std::vector<std::string> expected(int f, long n) {
    std::vector<std::string> names;
    long first = f == kFiles - 1 && n > kKeptOnThird ? n - kKeptOnThird + 1 : 1;
    for (long i = first; i <= n; ++i) names.push_back(name_of(static_cast<int>(i)));
    return names;
}

void tell(const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

class EndOverFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (int f = 0; f < kFiles; ++f) {
            files_[f].path = dir_.file("f" + std::to_string(f) + ".dat");
            ASSERT_EQ(rm_create(files_[f].path, spec()), 0);
            ASSERT_EQ(files_[f].open(), 0);
            ASSERT_EQ(files_[f].insert(kCounter, 0), 0);
            ASSERT_EQ(files_[f].close(), 0);
        }
    }

    // Opens the three files (which brings each to its coordinator's
    // decision), checks that they hold transactions 1 ... n for one n, each
    // whole, and pass the whole-file check; closes them; n, or -1.
    long check_files(const std::string& where) {
        long n = -1;
        for (int f = 0; f < kFiles; ++f) {
            File& file = files_[f];
            EXPECT_EQ(file.open(), 0) << where << ", file " << f;
            long counter = file.counter();
            if (f == 0) n = counter;
            EXPECT_EQ(counter, n) << where << ": file " << f << " holds another transaction";
            EXPECT_EQ(file.transactions(), expected(f, counter)) << where << ", file " << f;
            EXPECT_EQ(file.close(), 0) << where;
            std::vector<std::string> problems;
            CheckSummary summary = check_record_file(file.path.c_str(), tell, &problems);
            EXPECT_TRUE(summary.readable && summary.problems == 0)
                << where << ", file " << f << ": " << (problems.empty() ? "" : problems[0]);
        }
        return ::testing::Test::HasFailure() ? -1 : n;
    }

    TempDir dir_;
    File files_[kFiles];
};

TEST_F(EndOverFiles, AKillAtAnyMomentLeavesEveryTransactionInAllThreeFilesOrInNone) {
    const char* setting = std::getenv("CORVANE_CRASH_RUNS");
    const int runs = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 200;
    std::mt19937 random(20240611);
    long done = 0;
    int moments_in_end = 0;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        pid_t child = fork();
        if (child == 0) {
            ::close(pipes[0]);
            File mine[kFiles];
            for (int f = 0; f < kFiles; ++f) {
                mine[f].path = files_[f].path;
                if (mine[f].open() != 0) _exit(1);
            }
            long n = mine[0].counter();
            char byte = 'y';
            (void)!write(pipes[1], &byte, 1);
            for (;;) {
                if (one_transaction(mine, static_cast<uint32_t>(++n)) != 0) _exit(2);
            }
        }
        ::close(pipes[1]);
        char byte = 0;
        ASSERT_EQ(read(pipes[0], &byte, 1), 1);
        ::close(pipes[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << ": the child ended by itself";
        // A marker left in a later file tells of a kill inside End.
        for (int f = 1; f < kFiles; ++f) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(files_[f].path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                SQLITE_OK) {
                sqlite3_stmt* q = nullptr;
                if (sqlite3_prepare_v2(db, "SELECT count(*) FROM end_markers", -1, &q, nullptr) ==
                        SQLITE_OK &&
                    sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) > 0) {
                    ++moments_in_end;
                }
                sqlite3_finalize(q);
            }
            sqlite3_close(db);
        }
        long n = check_files("after kill " + std::to_string(run));
        ASSERT_GE(n, done) << "run " << run << ": transactions that ended were lost";
        done = n;
    }
    EXPECT_GT(done, 0);
    std::printf("%d kills, %ld transactions, %d markers found after a kill\n", runs, done,
                moments_in_end);
}

TEST_F(EndOverFiles, AnIoErrorAtAnyWriteOrSyncOfEndLeavesTheTransactionInAllOrNone) {
    struct Plan {
        const char* what;
        support::SqliteOperation operation;
        int error;
    };
    const Plan plans[] = {{"write", support::SqliteOperation::write, SQLITE_IOERR_WRITE},
                          {"sync", support::SqliteOperation::sync, SQLITE_IOERR_FSYNC}};
    long n = 0;
    for (const Plan& plan : plans) {
        bool reached = true;
        for (unsigned nth = 1; reached && nth < 400 && !HasFailure(); ++nth) {
            for (File& f : files_) ASSERT_EQ(f.open(), 0);
            int16_t status = txn(kOpBeginTransaction);
            for (int f = 0; f < kFiles && status == 0; ++f) {
                status = files_[f].insert(name_of(static_cast<int>(n + 1)),
                                          static_cast<uint32_t>(n + 1));
                if (status == 0) status = files_[f].set_counter(static_cast<uint32_t>(n + 1));
                if (status == 0 && f == kFiles - 1 && n + 1 > kKeptOnThird) {
                    status = files_[f].remove(name_of(static_cast<int>(n + 1) - kKeptOnThird));
                }
            }
            ASSERT_EQ(status, 0);
            support::SqliteFault fault;
            fault.operation = plan.operation;
            fault.nth = nth;
            fault.error = plan.error;
            fault.system_error = EIO;
            support::arm_sqlite_fault(fault);
            int16_t end = txn(kOpEndTransaction);
            reached = support::sqlite_faults_injected() > 0;
            support::disarm_sqlite_faults();
            for (File& f : files_) ASSERT_EQ(f.close(), 0);
            std::string where = std::string(plan.what) + " error at " + std::to_string(nth) +
                                ", End answered " + std::to_string(end);
            long now = check_files(where);
            ASSERT_TRUE(now == n || now == n + 1) << where << ": " << now;
            if (end == 0) {
                EXPECT_EQ(now, n + 1) << where << ": answered 0, not stored";
            }
            n = now;
        }
        EXPECT_FALSE(reached) << plan.what << ": End still meets the fault at the 400th";
    }
}

TEST(EndLogFormat, AFileOfTheFormatBeforeOpensAndIsBroughtToThisOne) {
    TempDir dir;
    File file;
    file.path = dir.file("old.dat");
    ASSERT_EQ(rm_create(file.path, spec()), 0);
    ASSERT_EQ(file.open(), 0);
    ASSERT_EQ(file.insert("ann", 1), 0);
    ASSERT_EQ(file.close(), 0);
    auto sql = [&](const char* statement) {
        sqlite3* db = nullptr;
        std::string answer;
        EXPECT_EQ(sqlite3_open(file.path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, statement, -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        }
        sqlite3_finalize(q);
        sqlite3_close(db);
        return answer;
    };
    // Format 2: no tables of an End over several files.
    ASSERT_TRUE(support::make_older_format(file.path, 2));
    ASSERT_EQ(sql("SELECT format FROM file_specification"), "2");
    ASSERT_EQ(sql("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'end_%'"), "0");
    ASSERT_EQ(file.open(), 0);
    EXPECT_EQ(file.get_equal("ann"), 0);
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(sql("SELECT format FROM file_specification"), "4");
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'end_%'"), "3");
}

} // namespace
