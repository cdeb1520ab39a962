// Fault loops under the record manager: each operation (Create, Open, Insert,
// Update, Delete, a transaction's End, a whole transaction, Stat, Get
// Direct) on a file of a few hundred records runs
// again and again with SQLite's nth read, write, sync, truncate, lock, open or
// allocation failing, n = 1, 2, 3 ... until a run meets no fault. After every
// run: the answer is 0 or the status of that fault; nothing answered 0 is
// missing; the file (as it is, and as a crash right after the call would
// leave it) passes its integrity check and holds exactly what it held before
// or exactly what the operation meant to store; the position block still
// works, and the call made again without the fault does what it should.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "recman/file_check.h"
#include "support/fault_loop.h"
#include "support/fault_plans.h"
#include "support/record_file_check.h"
#include "support/sqlite_faults.h"

namespace {

[[maybe_unused]] const bool faults_installed = (support::install_sqlite_faults(), true);

namespace fs = std::filesystem;

// The test file: 120-byte records, 300 of them.
//   0  name, 16 bytes, key 0: unique, modifiable string
//  16  group, int16, key 1: duplicates, modifiable, signed integer
//  18  text to the end
constexpr uint16_t kLength = 120;
constexpr int kRecords = 300;
constexpr int kTarget = 150; // the record updated, deleted and read

std::vector<uint8_t> file_spec() {
    return make_spec(kLength, 2, {{1, 16, kKeyFlagModifiable}, {17, 2, kKeyFlagExtendedType | kKeyFlagDuplicates | kKeyFlagModifiable, kKeyTypeInteger}});
}

std::vector<uint8_t> record_of(int number, int version = 0) {
    std::vector<uint8_t> r(kLength, 0);
    char name[17];
    std::snprintf(name, sizeof name, "user%06d", number);
    std::memcpy(r.data(), name, std::strlen(name));
    int16_t group = static_cast<int16_t>((number * 7 + version) % 23);
    r[16] = static_cast<uint8_t>(group);
    r[17] = static_cast<uint8_t>(static_cast<uint16_t>(group) >> 8);
    for (int i = 18; i < kLength; ++i) r[i] = static_cast<uint8_t>('a' + (number + i + version) % 26);
    return r;
}

// The calls of one run on one file, through one position block.
struct Session {
    std::string path;
    uint8_t pb[128] = {};
    bool open = false;
    uint8_t key[255] = {};
    uint8_t data[1024] = {};
    Answer answer{};

    Answer call(uint16_t operation, void* buffer, uint16_t length, uint8_t key_number) {
        return rm_call(pb, operation, buffer, length, key, key_number);
    }
    int16_t open_file(uint8_t mode = 0) {
        int16_t status = rm_open(pb, path, mode);
        open = status == 0;
        return status;
    }
    int16_t close_file() {
        if (!open) return 0;
        open = false;
        return call(kOpClose, nullptr, 0, 0).status;
    }
    // Makes record `number` current on key 0.
    int16_t find(int number) {
        std::vector<uint8_t> r = record_of(number);
        std::memset(key, 0, sizeof key);
        std::memcpy(key, r.data(), 16);
        return call(kOpGetEqual, data, kLength, 0).status;
    }
};

// One operation of the loops. `prepare` runs before the fault is armed,
// `act` is the call under the fault. `answered`, when set, checks what a
// call that answered 0 delivered. `retry` tells what the same call made
// again without the fault may answer after a failure.
struct Operation {
    const char* name;
    bool creates = false;  // the file at the path is made by the call
    bool replaces = false; // ... over an existing file
    std::function<void(Session&)> prepare;
    std::function<int16_t(Session&)> act;
    std::function<void(Session&)> answered;
    // Made again without the fault after a failure, when the call itself
    // cannot be (an End after its transaction is over); act when null.
    std::function<int16_t(Session&)> retry;
    // A status besides the fault's own that the call may answer.
    int16_t also = 0;
};

// The writes of the transactions: three new records, the target changed,
// the record after it deleted. 0, or the status of the first that failed.
int16_t transaction_writes(Session& s) {
    for (int i = 1; i <= 3; ++i) {
        std::vector<uint8_t> r = record_of(kRecords + i);
        if (int16_t status = s.call(kOpInsert, r.data(), kLength, 0).status) return status;
    }
    if (int16_t status = s.find(kTarget)) return status;
    std::vector<uint8_t> changed = record_of(kTarget, 5);
    if (int16_t status = s.call(kOpUpdate, changed.data(), kLength, 0).status) return status;
    if (int16_t status = s.find(kTarget + 1)) return status;
    return s.call(kOpDelete, nullptr, 0, 0).status;
}

// A whole transaction as a careful program runs it: Begin, the writes, and
// End, or Abort after a write that failed. The first status that is not 0.
int16_t whole_transaction(Session& s) {
    if (int16_t status = s.call(kOpBeginTransaction, nullptr, 0, 0).status) return status;
    if (int16_t status = transaction_writes(s)) {
        s.call(kOpAbortTransaction, nullptr, 0, 0);
        return status;
    }
    return s.call(kOpEndTransaction, nullptr, 0, 0).status;
}

std::vector<uint8_t> stat_answer;   // what Stat answers on the test file
std::vector<uint8_t> direct_answer; // what Get Direct delivers

std::vector<Operation> operations() {
    auto open_only = [](Session& s) { ASSERT_EQ(s.open_file(), 0); };
    auto open_on_target = [](Session& s) {
        ASSERT_EQ(s.open_file(), 0);
        ASSERT_EQ(s.find(kTarget), 0);
    };
    return {
        {"Create", true, false, nullptr,
         [](Session& s) {
             std::vector<uint8_t> spec = file_spec();
             std::vector<char> name(s.path.begin(), s.path.end());
             name.push_back(0);
             return rm_call(nullptr, kOpCreate, spec.data(), static_cast<uint16_t>(spec.size()),
                            name.data(), static_cast<uint8_t>(kCreateModeNoOverwrite))
                 .status;
         },
         nullptr, nullptr, 0},
        {"CreateOver", true, true, nullptr,
         [](Session& s) {
             std::vector<uint8_t> spec = file_spec();
             std::vector<char> name(s.path.begin(), s.path.end());
             name.push_back(0);
             return rm_call(nullptr, kOpCreate, spec.data(), static_cast<uint16_t>(spec.size()),
                            name.data(), static_cast<uint8_t>(kCreateModeOverwrite))
                 .status;
         },
         nullptr, nullptr, 0},
        {"Open", false, false, nullptr, [](Session& s) { return s.open_file(); },
         [](Session& s) {
             EXPECT_EQ(s.call(kOpStepFirst, s.data, kLength, 0).status, 0);
         },
         nullptr, 0},
        {"Insert", false, false, open_only,
         [](Session& s) {
             std::vector<uint8_t> r = record_of(kRecords + 1);
             return s.call(kOpInsert, r.data(), kLength, 0).status;
         },
         nullptr, nullptr, 0},
        {"Update", false, false, open_on_target,
         [](Session& s) {
             std::vector<uint8_t> r = record_of(kTarget, 5);
             return s.call(kOpUpdate, r.data(), kLength, 0).status;
         },
         nullptr, nullptr, 0},
        {"Delete", false, false, open_on_target,
         [](Session& s) { return s.call(kOpDelete, nullptr, 0, 0).status; }, nullptr, nullptr,
         0},
        {"End", false, false,
         [](Session& s) {
             ASSERT_EQ(s.open_file(), 0);
             ASSERT_EQ(s.call(kOpBeginTransaction, nullptr, 0, 0).status, 0);
             ASSERT_EQ(transaction_writes(s), 0);
         },
         [](Session& s) { return s.call(kOpEndTransaction, nullptr, 0, 0).status; }, nullptr,
         whole_transaction, kStatusTransactionError},
        {"Transaction", false, false, open_only, whole_transaction, nullptr, whole_transaction,
         kStatusTransactionError},
        {"Stat", false, false, open_only,
         [](Session& s) {
             std::memset(s.data, 0, sizeof s.data);
             s.answer = s.call(kOpStat, s.data, sizeof s.data, 0);
             return s.answer.status;
         },
         [](Session& s) {
             EXPECT_EQ(std::vector<uint8_t>(s.data, s.data + s.answer.length), stat_answer);
         },
         nullptr, 0},
        {"GetDirect", false, false,
         [](Session& s) {
             ASSERT_EQ(s.open_file(), 0);
             // The position of the target, found by a walk: Get Direct is the
             // first call to read it.
             ASSERT_EQ(s.find(kTarget), 0);
             uint8_t position[4];
             ASSERT_EQ(s.call(kOpGetPosition, position, 4, 0).status, 0);
             ASSERT_EQ(s.close_file(), 0);
             ASSERT_EQ(s.open_file(), 0);
             std::memcpy(s.data, position, 4);
         },
         [](Session& s) {
             uint8_t position[4];
             std::memcpy(position, s.data, 4);
             std::memset(s.data, 0, sizeof s.data);
             std::memcpy(s.data, position, 4);
             s.answer = s.call(kOpGetDirect, s.data, kLength, 0);
             return s.answer.status;
         },
         [](Session& s) {
             EXPECT_EQ(std::vector<uint8_t>(s.data, s.data + s.answer.length),
                       record_of(kTarget));
         },
         nullptr, 0},
    };
}

struct LoopCase {
    std::size_t operation;
    FaultGroup group;
};

class EngineFaultLoop : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override {
        pristine_ = dir_.file("pristine.dat");
        make_pristine();
        work_ = dir_.file("work.dat");
        crash_ = dir_.file("crash.dat");
    }

    // The test file, made once per test without syncs.
    void make_pristine() {
        ASSERT_EQ(rm_create(pristine_, file_spec()), 0);
        Session s;
        s.path = pristine_;
        ASSERT_EQ(s.open_file(static_cast<uint8_t>(kOpenModeAccelerated)), 0);
        for (int i = 1; i <= kRecords; ++i) {
            std::vector<uint8_t> r = record_of(i);
            ASSERT_EQ(s.call(kOpInsert, r.data(), kLength, 0).status, 0);
        }
        // What the read operations answer.
        stat_answer.assign(1024, 0);
        Answer a = s.call(kOpStat, stat_answer.data(), 1024, 0);
        ASSERT_EQ(a.status, 0);
        stat_answer.resize(a.length);
        ASSERT_EQ(s.close_file(), 0);
    }

    // A fresh copy of the test file at the work path (or none, for Create).
    void fresh_work(const Operation& operation) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path().filename().string().rfind("work.dat", 0) == 0) {
                fs::remove(entry.path(), error);
            }
        }
        if (!operation.creates || operation.replaces) fs::copy_file(pristine_, work_);
    }

    // The image before the operation and the one it means to leave: the
    // operation run once without a fault.
    void learn_images(const Operation& operation) {
        fresh_work(operation);
        before_ = support::record_file_image(work_);
        Session s;
        s.path = work_;
        if (operation.prepare) operation.prepare(s);
        ASSERT_EQ(operation.act(s), 0) << operation.name << " without a fault";
        if (operation.answered) operation.answered(s);
        ASSERT_EQ(s.close_file(), 0);
        after_ = support::record_file_image(work_);
        ASSERT_TRUE(after_.ok()) << after_.integrity;
        if (!operation.creates) {
            ASSERT_TRUE(before_.ok());
        }
    }

    // True when `image` is the file before the operation (no file, for a
    // Create) or after it.
    bool before_or_after(const support::RecordFileImage& image) const {
        if (image.ok() && image.rows == after_.rows) return true;
        if (!before_.ok()) return !fs::exists(work_) || !image.opened;
        return image.ok() && image.rows == before_.rows;
    }

    // What a call that meets the fault answers: its status, except that Create
    // answers 25 for anything but a full disk and exhausted memory.
    static int16_t expected_status(const Operation& operation, const FaultPlan& plan) {
        if (!operation.creates || plan.status == kStatusDiskFull ||
            plan.status == kStatusOutOfMemory) {
            return plan.status;
        }
        return kStatusCreateIoError;
    }

    // One run with the first fault at `nth`; true when the fault was reached.
    bool run(const Operation& operation, const FaultPlan& plan, unsigned nth) {
        std::string where = std::string(operation.name) + ", " + plan.what + " at " +
                            std::to_string(nth);
        fresh_work(operation);
        Session s;
        s.path = work_;
        if (operation.prepare) operation.prepare(s);
        if (::testing::Test::HasFatalFailure()) return false;

        arm_fault_plan(plan, nth);
        int16_t status = operation.act(s);
        bool reached = support::sqlite_faults_injected() > 0;
        support::disarm_sqlite_faults();

        if (!reached) {
            EXPECT_EQ(status, 0) << where << ": failed without meeting the fault";
        } else if (status != 0 && (operation.also == 0 || status != operation.also)) {
            EXPECT_EQ(status, expected_status(operation, plan)) << where;
        }
        if (status == 0 && operation.answered) operation.answered(s);

        // As a crash right after the call would leave it.
        if (fs::exists(work_)) {
            EXPECT_TRUE(support::copy_as_after_a_crash(work_, crash_)) << where;
            support::RecordFileImage crashed = support::record_file_image(crash_);
            EXPECT_TRUE(crashed.ok()) << where << ": after a crash: " << crashed.integrity;
            if (status == 0) {
                EXPECT_EQ(crashed.rows, after_.rows) << where << ": answered 0, not stored";
            } else {
                EXPECT_TRUE(before_or_after(crashed)) << where << ": after a crash, half stored";
            }
        } else {
            EXPECT_TRUE(operation.creates && !operation.replaces && status != 0)
                << where << ": the file is gone";
        }

        // The same call without the fault does what it should.
        bool done = status == 0;
        if (status != 0) {
            if (operation.creates) {
                int16_t again = operation.act(s);
                EXPECT_EQ(again, 0) << where << ": made again";
                done = again == 0;
            } else if (s.open || operation.prepare == nullptr) {
                int16_t again = operation.retry ? operation.retry(s) : operation.act(s);
                EXPECT_EQ(again, 0) << where << ": again without the fault";
                if (again == 0 && operation.answered) operation.answered(s);
                done = again == 0;
            }
        }
        EXPECT_EQ(s.close_file(), 0) << where << ": close";

        support::RecordFileImage image = support::record_file_image(work_);
        if (done) {
            EXPECT_TRUE(image.ok()) << where << ": " << image.integrity;
            EXPECT_EQ(image.rows, after_.rows) << where << ": not what the call meant to store";
        } else {
            EXPECT_TRUE(before_or_after(image)) << where << ": half stored";
        }
        // No file of a failed Create is left behind.
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".create-"), std::string::npos)
                << where << ": " << entry.path();
        }
        // The file opens through the engine and answers its Stat.
        if (fs::exists(work_)) {
            Session check;
            check.path = work_;
            EXPECT_EQ(check.open_file(), 0) << where << ": reopened";
            EXPECT_EQ(check.call(kOpStat, check.data, sizeof check.data, 0).status, 0) << where;
            EXPECT_EQ(check.close_file(), 0) << where;
        }
        return reached;
    }

    TempDir dir_;
    std::string pristine_;
    std::string work_;
    std::string crash_;
    support::RecordFileImage before_;
    support::RecordFileImage after_;
};

TEST_P(EngineFaultLoop, EveryFaultGivesAStatusAndLosesNothing) {
    const Operation operation = operations()[GetParam().operation];
    learn_images(operation);
    if (HasFatalFailure()) return;
    for (const FaultPlan& plan : fault_plans(GetParam().group)) {
        support::FaultLoopFigures figures = support::run_fault_loop(
            [&](unsigned nth) { return run(operation, plan, nth); },
            std::string(operation.name) + ", " + plan.what, dense_runs(plan), growth_share(plan));
        std::printf("%s, %s: %u runs, %u with the fault\n", operation.name, plan.what.c_str(),
                    figures.runs, figures.reached);
        if (HasFailure()) break;
    }
}

// A program that goes on to End after a write inside its transaction failed:
// the failed write leaves nothing, even when it failed after its record was
// written (its statistics could not be), so End stores the other writes
// whole, or answers 36 and stores nothing. Never a record without its
// statistics, never the record of a write that did not answer 0.
TEST(TransactionFaults, AWriteFailingHalfWayNeverReachesEnd) {
    TempDir dir;
    std::string path = dir.file("half.dat");
    unsigned nth = 1;
    for (; nth < 400; ++nth) {
        std::error_code error;
        fs::remove(path, error);
        ASSERT_EQ(rm_create(path, file_spec()), 0);
        Session s;
        s.path = path;
        ASSERT_EQ(s.open_file(), 0);
        for (int i = 1; i <= 5; ++i) {
            std::vector<uint8_t> r = record_of(i);
            ASSERT_EQ(s.call(kOpInsert, r.data(), kLength, 0).status, 0);
        }
        ASSERT_EQ(s.call(kOpBeginTransaction, nullptr, 0, 0).status, 0);
        std::vector<uint8_t> first = record_of(100);
        ASSERT_EQ(s.call(kOpInsert, first.data(), kLength, 0).status, 0);
        std::vector<uint8_t> second = record_of(101);
        support::arm_sqlite_allocation_fault(nth);
        int16_t inserted = s.call(kOpInsert, second.data(), kLength, 0).status;
        bool reached = support::sqlite_faults_injected() > 0;
        support::disarm_sqlite_faults();
        int16_t ended = s.call(kOpEndTransaction, nullptr, 0, 0).status;
        std::string where = "allocation " + std::to_string(nth);
        EXPECT_TRUE(ended == 0 || ended == kStatusTransactionError) << where << ": " << ended;
        ASSERT_EQ(s.close_file(), 0) << where;

        std::string problems;
        CheckSummary summary = check_record_file(
            path.c_str(), [](const char* line, void* out) { *static_cast<std::string*>(out) += line; },
            &problems);
        EXPECT_TRUE(summary.readable) << where;
        EXPECT_EQ(summary.problems, 0) << where << ": " << problems;
        long expected = ended != 0 ? 5 : inserted == 0 ? 7
                                                       : 6;
        EXPECT_EQ(summary.records, expected)
            << where << ": insert answered " << inserted << ", End " << ended;
        if (!reached || HasFailure()) break;
    }
    EXPECT_GT(nth, 1u) << "the insert never met the fault";
}

// Records a walk finds through one position block, Step First to the end.
int count_records(Session& s) {
    int count = 0;
    for (uint16_t op = kOpStepFirst; s.call(op, s.data, kLength, 0).status == 0; op = kOpStepNext) {
        ++count;
    }
    return count;
}

// An End that fails for want of memory, its rollback too: the next call on
// the file undoes the transaction before it reads, through every position
// block on the file (they share one connection), also one whose last call
// was a read inside the transaction.
TEST(TransactionFaults, AReadAfterAFailedEndSeesNothingOfIt) {
    TempDir dir;
    std::string path = dir.file("end.dat");
    int failed_ends = 0;
    unsigned nth = 1;
    for (; nth < 400; ++nth) {
        std::error_code error;
        fs::remove(path, error);
        ASSERT_EQ(rm_create(path, file_spec()), 0);
        Session writer;
        Session reader;
        writer.path = reader.path = path;
        ASSERT_EQ(writer.open_file(), 0);
        ASSERT_EQ(reader.open_file(), 0);
        for (int i = 1; i <= 5; ++i) {
            std::vector<uint8_t> r = record_of(i);
            ASSERT_EQ(writer.call(kOpInsert, r.data(), kLength, 0).status, 0);
        }
        ASSERT_EQ(writer.call(kOpBeginTransaction, nullptr, 0, 0).status, 0);
        for (int i = 6; i <= 8; ++i) {
            std::vector<uint8_t> r = record_of(i);
            ASSERT_EQ(writer.call(kOpInsert, r.data(), kLength, 0).status, 0);
        }
        ASSERT_EQ(count_records(reader), 8); // its own program's writes
        support::arm_sqlite_allocation_fault(nth, true);
        int16_t ended = writer.call(kOpEndTransaction, nullptr, 0, 0).status;
        bool reached = support::sqlite_faults_injected() > 0;
        support::disarm_sqlite_faults();
        std::string where = "allocation " + std::to_string(nth);
        if (ended != 0) {
            ++failed_ends;
            EXPECT_EQ(count_records(reader), 5) << where;
            EXPECT_EQ(count_records(writer), 5) << where;
        }
        ASSERT_EQ(reader.close_file(), 0) << where;
        ASSERT_EQ(writer.close_file(), 0) << where;
        if (!reached || HasFailure()) break;
    }
    EXPECT_GT(failed_ends, 0) << "End never failed";
}

// The records and statistics of a record file's image: what a transaction
// changes (the log of an End over several files may stay beside them).
std::string records_and_statistics(const std::string& rows) {
    std::size_t from = rows.find("table records\n");
    std::size_t statistics = rows.find("table statistics\n");
    if (from == std::string::npos || statistics == std::string::npos) return rows;
    std::size_t to = rows.find("table ", statistics + 1);
    return rows.substr(from, rows.find("table ", from + 1) - from) +
           rows.substr(statistics, to == std::string::npos ? std::string::npos : to - statistics);
}

// An Abort whose rollbacks cannot run (SQLite has no memory even to prepare
// them) answers 36, and the transaction is over all the same: the next call
// on each file rolls it back before it reads, so this program and another
// see both files as they were before Begin, and a new transaction stores
// its writes. With the allocations failing once, at each of Abort's in turn,
// Abort answers 0 or 36 and the files are as before every time.
TEST(TransactionFaults, AnAbortWhoseRollbackFailsAnswers36AndLeavesNothingOfIt) {
    TempDir dir;
    Session files[2];
    files[0].path = dir.file("first.dat");
    files[1].path = dir.file("second.dat");
    std::string before[2];
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(rm_create(files[f].path, file_spec()), 0);
        ASSERT_EQ(files[f].open_file(), 0);
        for (int i = 1; i <= 5; ++i) {
            std::vector<uint8_t> r = record_of(i);
            ASSERT_EQ(files[f].call(kOpInsert, r.data(), kLength, 0).status, 0);
        }
        before[f] = records_and_statistics(support::record_file_image(files[f].path).rows);
    }
    int aborts_answering_36 = 0;
    // nth 0: every allocation fails from the first on; then once, at the nth.
    for (unsigned nth = 0; nth < 400; ++nth) {
        const std::string where = nth == 0 ? std::string("every allocation")
                                           : "allocation " + std::to_string(nth);
        ASSERT_EQ(files[0].call(kOpBeginTransaction, nullptr, 0, 0).status, 0) << where;
        for (Session& s : files) {
            for (int i = 100; i < 103; ++i) {
                std::vector<uint8_t> r = record_of(i);
                ASSERT_EQ(s.call(kOpInsert, r.data(), kLength, 0).status, 0) << where;
            }
        }
        support::arm_sqlite_allocation_fault(nth == 0 ? 1 : nth, nth == 0);
        int16_t aborted = files[0].call(kOpAbortTransaction, nullptr, 0, 0).status;
        bool reached = support::sqlite_faults_injected() > 0;
        support::disarm_sqlite_faults();
        if (nth == 0) {
            EXPECT_EQ(aborted, kStatusTransactionError) << where;
        } else {
            EXPECT_TRUE(aborted == 0 || (reached && aborted == kStatusTransactionError))
                << where << ": " << aborted;
        }
        if (aborted == kStatusTransactionError) ++aborts_answering_36;
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(count_records(files[f]), 5) << where << ", file " << f;
            EXPECT_EQ(records_and_statistics(support::record_file_image(files[f].path).rows),
                      before[f])
                << where << ", file " << f << " as another program reads it";
        }
        if (HasFailure() || (nth > 0 && !reached)) break;
    }
    EXPECT_GT(aborts_answering_36, 1) << "no rollback failed but with every allocation";
    // The transaction is over: a new one stores its writes.
    ASSERT_EQ(files[0].call(kOpBeginTransaction, nullptr, 0, 0).status, 0);
    std::vector<uint8_t> r = record_of(200);
    ASSERT_EQ(files[1].call(kOpInsert, r.data(), kLength, 0).status, 0);
    EXPECT_EQ(files[0].call(kOpEndTransaction, nullptr, 0, 0).status, 0);
    EXPECT_EQ(count_records(files[1]), 6);
    for (Session& s : files) EXPECT_EQ(s.close_file(), 0);
}

// End over two files with one file's log failing at its nth write or sync
// in End, once or from then on. The first file written (the coordinator)
// commits first and decides: a failure before that commit, or at it, leaves
// both files as before and End answers the fault's status; one after it, at
// the second file's COMMIT, leaves the transaction in both files: End
// answers 0 when the second file took it from the coordinator's log at once,
// 36 when it could not (the fault from then on) and takes it at its next
// Open. Looked at after both files are open again, as another program reads
// them.
TEST(TransactionFaults, AFailureAtEitherFilesCommitLeavesTheTransactionInBothOrNeither) {
    struct Row {
        const char* what;
        const char* log; // the file whose log fails
        support::SqliteOperation operation;
        int error;
        int system_error;
        int16_t status; // End's answer when nothing is committed
    };
    // clang-format off
    const Row rows[] = {
        {"the first file's log, disk full", "first.dat-wal", support::SqliteOperation::write,
         SQLITE_FULL, ENOSPC, kStatusDiskFull},
        {"the first file's log, sync error", "first.dat-wal", support::SqliteOperation::sync,
         SQLITE_IOERR_FSYNC, EIO, kStatusIoError},
        {"the second file's log, disk full", "second.dat-wal", support::SqliteOperation::write,
         SQLITE_FULL, ENOSPC, kStatusDiskFull},
        {"the second file's log, write error", "second.dat-wal", support::SqliteOperation::write,
         SQLITE_IOERR_WRITE, EIO, kStatusIoError},
        {"the second file's log, sync error", "second.dat-wal", support::SqliteOperation::sync,
         SQLITE_IOERR_FSYNC, EIO, kStatusIoError},
    };
    // clang-format on
    TempDir dir;
    const std::string paths[2] = {dir.file("first.dat"), dir.file("second.dat")};
    // Both files with 5 records.
    auto make_files = [&] {
        for (const std::string& path : paths) {
            std::error_code error;
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix, error);
            EXPECT_EQ(rm_create(path, file_spec()), 0);
            Session s;
            s.path = path;
            EXPECT_EQ(s.open_file(), 0);
            for (int i = 1; i <= 5; ++i) {
                std::vector<uint8_t> r = record_of(i);
                EXPECT_EQ(s.call(kOpInsert, r.data(), kLength, 0).status, 0);
            }
            EXPECT_EQ(s.close_file(), 0);
        }
    };
    // What each file holds once the engine has opened it again.
    auto held = [&](int f) {
        Session s;
        s.path = paths[f];
        EXPECT_EQ(s.open_file(), 0);
        EXPECT_EQ(s.close_file(), 0);
        return records_and_statistics(support::record_file_image(paths[f]).rows);
    };
    // Three inserts into each file in one transaction, the first file first;
    // with `row`, End meets its fault at `nth`. End's answer.
    auto transaction = [&](const Row* row, unsigned nth, bool persistent) -> int16_t {
        Session files[2];
        for (int f = 0; f < 2; ++f) {
            files[f].path = paths[f];
            EXPECT_EQ(files[f].open_file(), 0);
        }
        EXPECT_EQ(files[0].call(kOpBeginTransaction, nullptr, 0, 0).status, 0);
        for (Session& s : files) {
            for (int i = 100; i < 103; ++i) {
                std::vector<uint8_t> r = record_of(i);
                EXPECT_EQ(s.call(kOpInsert, r.data(), kLength, 0).status, 0);
            }
        }
        if (row != nullptr) {
            support::SqliteFault fault;
            fault.operation = row->operation;
            fault.nth = nth;
            fault.error = row->error;
            fault.system_error = row->system_error;
            fault.persistent = persistent;
            fault.files = support::SqliteFiles::log;
            fault.name = row->log;
            support::arm_sqlite_fault(fault);
        }
        int16_t ended = files[0].call(kOpEndTransaction, nullptr, 0, 0).status;
        support::disarm_sqlite_faults();
        for (Session& s : files) EXPECT_EQ(s.close_file(), 0);
        return ended;
    };
    std::string before[2];
    std::string after[2];
    make_files();
    for (int f = 0; f < 2; ++f) before[f] = held(f);
    ASSERT_EQ(transaction(nullptr, 0, false), 0);
    for (int f = 0; f < 2; ++f) after[f] = held(f);
    for (const Row& row : rows) {
        for (bool persistent : {false, true}) {
            const std::string what = std::string(row.what) + (persistent ? ", from then on" : ", once");
            int decided_despite = 0; // runs stored though the fault struck
            int answered_36 = 0;
            for (unsigned nth = 1; nth < 100; ++nth) {
                const std::string where = what + " at " + std::to_string(nth);
                make_files();
                int16_t ended = transaction(&row, nth, persistent);
                bool reached = support::sqlite_faults_injected() > 0;
                const bool stored = held(0) == after[0];
                EXPECT_TRUE(stored || held(0) == before[0]) << where << ": the first file";
                EXPECT_EQ(held(1), stored ? after[1] : before[1]) << where << ": the second file";
                if (!reached || ended == 0) {
                    EXPECT_EQ(ended, 0) << where;
                    EXPECT_TRUE(stored) << where << ": answered 0, not stored";
                } else if (ended == kStatusTransactionError) {
                    ++answered_36;
                    EXPECT_TRUE(stored) << where << ": 36 after the first file's commit";
                } else {
                    EXPECT_EQ(ended, row.status) << where;
                    EXPECT_FALSE(stored) << where << ": answered " << ended << ", stored";
                }
                if (reached && stored) ++decided_despite;
                if (!reached || HasFailure()) break;
            }
            // A fault in the second file's log reaches its COMMIT too, after
            // the first file's; from then on, it keeps the second file from
            // taking the transaction at once.
            if (row.log[0] == 's') {
                EXPECT_GT(decided_despite, 0) << what << ": never struck after the first commit";
                EXPECT_EQ(answered_36 > 0, persistent) << what;
            }
        }
    }
}

std::vector<LoopCase> loop_cases() {
    std::vector<LoopCase> cases;
    for (std::size_t o = 0; o < operations().size(); ++o) {
        for (FaultGroup group : kFaultGroups) cases.push_back({o, group});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, EngineFaultLoop, ::testing::ValuesIn(loop_cases()),
                         [](const ::testing::TestParamInfo<LoopCase>& param) {
                             return std::string(operations()[param.param.operation].name) +
                                    fault_group_name(param.param.group);
                         });

} // namespace
