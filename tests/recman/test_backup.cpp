// The online backup's syncs and failures, run in this process: every sync
// is seen (support/system_syncs.h) and faults fall under SQLite
// (support/sqlite_faults.h) or on the syncs. The copy reaches the disk under
// its temporary name, then the destination's folder with the new name in
// it, however the copy was made. A backup that fails once its temporary copy
// exists (a full disk, a read error, exhausted memory, a failed sync of the
// copy or of the folder, a lock held past the wait) answers false with a
// reason and leaves nothing beside the source; one that answers true leaves
// a copy that is the source row for row.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "recman/backup.h"
#include "support/fault_loop.h"
#include "support/fault_plans.h"
#include "support/record_file_check.h"
#include "support/sqlite_faults.h"
#include "support/system_syncs.h"

namespace {

[[maybe_unused]] const bool faults_installed = (support::install_sqlite_faults(), true);

namespace fs = std::filesystem;

// The source: 1000-byte records on 4 KiB pages, key 0 a unique 8-byte name.
constexpr uint16_t kLength = 1000;

std::vector<uint8_t> record_of(int number) {
    std::vector<uint8_t> r(kLength, static_cast<uint8_t>('a' + number % 26));
    std::snprintf(reinterpret_cast<char*>(r.data()), 9, "r%07d", number);
    return r;
}

// The first column of the one row of `sql` on the database `path`, as text.
std::string answer(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string text = "(no answer)";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* column = sqlite3_column_text(statement, 0);
        text = column != nullptr ? reinterpret_cast<const char*>(column) : "(null)";
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void set_journal_mode(const std::string& path, const char* mode) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, (std::string("PRAGMA journal_mode = ") + mode).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = dir_.file("users.dat");
        copy_ = dir_.file("copy.dat");
        folder_ = fs::canonical(dir_.path()).string();
    }

    // The source with `records` records, in `mode` at rest. An insert at
    // each progress call of a backup takes records from `records` + 1 on.
    void make_source(int records, const char* mode) {
        ASSERT_EQ(rm_create(source_, make_spec(kLength, 1, {{1, 8, 0}}, 0, 4096)), 0);
        ASSERT_EQ(rm_open(pb_, source_, static_cast<uint8_t>(kOpenModeAccelerated)), 0);
        for (int i = 1; i <= records; ++i) {
            std::vector<uint8_t> r = record_of(i);
            ASSERT_EQ(rm_call(pb_, kOpInsert, r.data(), kLength, key_, 0).status, 0);
        }
        ASSERT_EQ(rm_call(pb_, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        next_ = records + 1;
        set_journal_mode(source_, mode);
    }

    // A progress that inserts one record into the source at each call,
    // through the record manager, while the backup holds no lock.
    BackupProgress writing_progress() {
        EXPECT_EQ(rm_open(pb_, source_), 0);
        return [this](long, long) {
            std::vector<uint8_t> r = record_of(next_++);
            EXPECT_EQ(rm_call(pb_, kOpInsert, r.data(), kLength, key_, 0).status, 0);
        };
    }

    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir_;
    std::string source_;
    std::string copy_;
    std::string folder_; // the folder's own path, as the kernel names it
    uint8_t pb_[128] = {};
    uint8_t key_[255] = {};
    int next_ = 1;
};

TEST_F(Backup, TheCopyIsSyncedUnderItsOwnNameThenTheFolderWithTheNewName) {
    // However the copy was made: in steps (the rollback journal), from one
    // snapshot (the write-ahead log), or whole once the file kept changing
    // between the steps (synced in pieces then).
    struct Row {
        const char* what;
        const char* mode;
        int records;
        bool written_meanwhile;
    };
    const Row rows[] = {
        {"in steps", "delete", 100, false},
        {"from a snapshot", "wal", 100, false},
        {"whole, the file written between the steps", "delete", 5000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ignored;
        for (const std::string& name : names()) fs::remove(dir_.path() / name, ignored);
        make_source(row.records, row.mode);
        if (HasFatalFailure()) return;

        struct Seen {
            support::SyncCall call;
            bool named; // the copy lay under the destination's name then
        };
        std::vector<Seen> syncs;
        support::set_sync_observer(
            [&](const support::SyncCall& call) { syncs.push_back({call, fs::exists(copy_)}); });
        std::string error;
        BackupReport report;
        bool ok = backup_record_file(source_, copy_, error, report,
                                     row.written_meanwhile ? writing_progress() : BackupProgress{});
        support::set_sync_observer({});
        if (row.written_meanwhile) {
            EXPECT_EQ(rm_call(pb_, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(report.under_lock, row.written_meanwhile);

        // The copy's last sync under its temporary name, before the rename;
        // then the folder's, after it.
        std::size_t copy_synced = syncs.size();
        for (std::size_t i = 0; i < syncs.size(); ++i) {
            const Seen& seen = syncs[i];
            if (!seen.call.folder && !seen.named &&
                seen.call.path.rfind(folder_ + "/copy.dat.partial-", 0) == 0) {
                copy_synced = i;
            }
        }
        ASSERT_LT(copy_synced, syncs.size()) << "the copy was never synced";
        bool folder_synced = false;
        for (std::size_t i = copy_synced + 1; i < syncs.size(); ++i) {
            if (syncs[i].call.folder && syncs[i].call.path == folder_ && syncs[i].named) {
                folder_synced = true;
            }
        }
        EXPECT_TRUE(folder_synced) << "the folder was not synced after the rename";
        support::RecordFileImage copied = support::record_file_image(copy_);
        EXPECT_TRUE(copied.ok()) << copied.integrity;
        if (!row.written_meanwhile) {
            EXPECT_EQ(copied.rows, support::record_file_image(source_).rows);
        }
    }
}

TEST_F(Backup, EveryRecordsSealIsCheckedOnItsLeafOrInItsOverflowPages) {
    // The seals are read from the copy's pages: records that fit their leaf
    // (4 KiB pages) and records whose data runs on into overflow pages
    // (1 KiB pages). A flipped byte of a record, on its leaf or past it,
    // names the first such record in the order of the positions; a leaf that
    // does not hold together names the last record before it; either way no
    // copy is left.
    enum class Flip { kNone, kOnLeaf, kInOverflow };
    struct Row {
        const char* what;
        int page_size;
        std::vector<int> damaged; // records with a byte flipped
        Flip flip;                // where in them
        bool broken_leaf;         // the second leaf's count of cells made too large
        const char* told;         // empty: the backup is made
    };
    // clang-format off
    const Row rows[] = {
        {"sound, on leaves",             4096, {},       Flip::kNone,       false, ""},
        {"sound, spilling over",         1024, {},       Flip::kNone,       false, ""},
        {"damaged on leaves",            4096, {90, 12}, Flip::kOnLeaf,     false, "the record at position 12 is damaged"},
        {"damaged on a spilling leaf",   1024, {90, 12}, Flip::kOnLeaf,     false, "the record at position 12 is damaged"},
        {"damaged in an overflow page",  1024, {90, 12}, Flip::kInOverflow, false, "the record at position 12 is damaged"},
        {"a leaf that does not hold",    4096, {},       Flip::kNone,       true,  "damaged after the record at position "},
        {"damage before a broken leaf",  4096, {2},      Flip::kOnLeaf,     true,  "the record at position 2 is damaged"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ignored;
        for (const std::string& name : names()) fs::remove(dir_.path() / name, ignored);
        make_source(100, "delete");
        if (HasFatalFailure()) return;
        if (row.page_size != 4096) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(source_.c_str(), &db), SQLITE_OK);
            const std::string sql = "PRAGMA page_size = " + std::to_string(row.page_size) + "; VACUUM";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        ASSERT_EQ(answer(source_, "PRAGMA page_size"), std::to_string(row.page_size));
        const std::string rows_before = support::record_file_image(source_).rows;
        std::string bytes = read_bytes(source_);
        for (int number : row.damaged) {
            // The record's data: its name, then its filler (a key holds the name alone).
            std::vector<uint8_t> r = record_of(number);
            std::size_t at = bytes.find(std::string(r.begin(), r.begin() + 16));
            ASSERT_NE(at, std::string::npos) << number;
            if (row.flip == Flip::kInOverflow) {
                // The filler runs to the end of the part on the leaf; the
                // number of the first overflow page follows (big-endian),
                // whose bytes after its own link go on with the data.
                const char filler = static_cast<char>(r.back());
                std::size_t end = at + 16;
                while (end + 4 < bytes.size() && bytes[end] == filler) ++end;
                long long page = 0;
                for (int i = 0; i < 4; ++i) page = page << 8 | static_cast<uint8_t>(bytes[end + i]);
                ASSERT_GT(page, 1) << number;
                at = static_cast<std::size_t>((page - 1) * row.page_size + 4);
                ASSERT_LT(at + 100, bytes.size()) << number;
                ASSERT_EQ(bytes[at + 100], filler) << number;
            }
            // On a leaf the byte is one the smallest part kept there (some
            // hundred bytes with 1 KiB pages) still holds.
            bytes[at + (row.flip == Flip::kInOverflow ? 100 : 40)] ^= 0x04;
        }
        if (row.broken_leaf) {
            long long leaf = std::stoll(answer(source_,
                "SELECT pageno FROM dbstat WHERE name = 'records' AND pagetype = 'leaf' "
                "ORDER BY pageno LIMIT 1 OFFSET 1"));
            std::size_t count = static_cast<std::size_t>((leaf - 1) * row.page_size + 3);
            bytes[count] = '\xFF';
            bytes[count + 1] = '\xFF';
        }
        write_bytes(source_, bytes);

        std::string error;
        BackupReport report;
        bool ok = backup_record_file(source_, copy_, error, report);
        if (row.told[0] == '\0') {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(support::record_file_image(copy_).rows, rows_before);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.rfind(source_ + ": " + row.told, 0), 0u) << error;
        for (const std::string& name : names()) {
            EXPECT_NE(name.rfind("copy.dat", 0), 0u) << "left behind: " << name;
        }
    }
}

// One way of failing a backup, armed at its nth chance by a loop.
struct BackupFault {
    std::string what;
    std::function<void(unsigned nth)> arm;
    unsigned dense = 48; // as fault_plans.h walks n
    unsigned share = 8;
};

// The faults of a group: SQLite's (fault_plans.h; a lock held elsewhere only
// once, since from then on every run would wait the record manager's 2 s:
// ALockHeldPastTheWaitLeavesNothingBehind has that one), or the syncs'.
std::vector<BackupFault> backup_faults(FaultGroup group, bool syncs) {
    std::vector<BackupFault> faults;
    if (syncs) {
        for (support::SyncTarget target : {support::SyncTarget::file, support::SyncTarget::folder}) {
            for (bool persistent : {false, true}) {
                std::string what = std::string(target == support::SyncTarget::file ? "the copy's"
                                                                                     : "the folder's") +
                                   " sync fails" + (persistent ? ", from then on" : ", once");
                faults.push_back({what, [target, persistent](unsigned nth) {
                                      support::arm_sync_fault({target, nth, EIO, persistent});
                                  }});
            }
        }
        return faults;
    }
    for (const FaultPlan& plan : fault_plans(group)) {
        if (plan.fault.operation == support::SqliteOperation::lock &&
            plan.fault.error == SQLITE_BUSY && plan.fault.persistent) {
            continue;
        }
        faults.push_back({plan.what, [plan](unsigned nth) { arm_fault_plan(plan, nth); },
                          dense_runs(plan), growth_share(plan)});
    }
    return faults;
}

struct LoopCase {
    const char* mode; // the source's journal mode at rest
    FaultGroup group;
    bool syncs; // the syncs' faults instead of the group's
};

class BackupFaultLoop : public Backup, public ::testing::WithParamInterface<LoopCase> {
protected:
    // One backup with the fault at `nth`; true when the fault was reached.
    bool run(const BackupFault& fault, unsigned nth, const std::string& rows) {
        const std::string where = fault.what + " at " + std::to_string(nth);
        std::error_code ignored;
        for (const std::string& name : names()) {
            if (name.rfind("copy.dat", 0) == 0) fs::remove(dir_.path() / name, ignored);
        }
        std::string error;
        BackupReport report;
        // Both kinds' counts from zero, then the one fault.
        support::arm_sqlite_fault({});
        support::arm_sync_fault({});
        fault.arm(nth);
        bool ok = backup_record_file(source_, copy_, error, report);
        bool reached = support::sqlite_faults_injected() + support::sync_faults_injected() > 0;
        support::disarm_sqlite_faults();
        support::disarm_sync_fault();
        if (!reached) {
            EXPECT_TRUE(ok) << where << ": failed without meeting the fault: " << error;
        }
        if (ok) {
            EXPECT_EQ(support::record_file_image(copy_).rows, rows) << where << ": answered true";
        } else {
            EXPECT_NE(error, "") << where << ": failed without a word";
            for (const std::string& name : names()) {
                EXPECT_NE(name.rfind("copy.dat", 0), 0u) << where << ": left behind: " << name;
            }
        }
        return reached;
    }
};

TEST_P(BackupFaultLoop, AFailureLeavesNothingBehindAndTrueMeansAWholeCopy) {
    // For the syncs' faults a source of over 4 MiB, which the copy syncs
    // on its way as well as at its end.
    make_source(GetParam().syncs ? 5000 : 100, GetParam().mode);
    if (HasFatalFailure()) return;
    const std::string rows = support::record_file_image(source_).rows;
    for (const BackupFault& fault : backup_faults(GetParam().group, GetParam().syncs)) {
        support::FaultLoopFigures figures = support::run_fault_loop(
            [&](unsigned nth) { return run(fault, nth, rows); }, fault.what, fault.dense,
            fault.share);
        std::printf("%s: %u runs, %u with the fault\n", fault.what.c_str(), figures.runs,
                    figures.reached);
        EXPECT_GT(figures.reached, 0u) << fault.what << ": never reached";
        if (HasFailure()) return;
    }
}

std::vector<LoopCase> loop_cases() {
    std::vector<LoopCase> cases;
    for (const char* mode : {"delete", "wal"}) {
        // No truncate: the backup truncates its copy itself, SQLite never.
        for (FaultGroup group : {FaultGroup::read, FaultGroup::write, FaultGroup::lock,
                                 FaultGroup::open, FaultGroup::memory}) {
            cases.push_back({mode, group, false});
        }
        cases.push_back({mode, FaultGroup::sync, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, BackupFaultLoop, ::testing::ValuesIn(loop_cases()),
                         [](const ::testing::TestParamInfo<LoopCase>& param) {
                             std::string name = param.param.mode[0] == 'w' ? "Wal" : "Rollback";
                             return name + (param.param.syncs ? "Syncs"
                                                              : fault_group_name(param.param.group));
                         });

TEST_F(Backup, ALockHeldPastTheWaitLeavesNothingBehind) {
    // Another connection writes the source (in the rollback journal) and
    // holds its lock past the record manager's wait.
    make_source(10, "delete");
    if (HasFatalFailure()) return;
    const std::vector<std::string> before = names();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(source_.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string error;
    BackupReport report;
    bool ok = backup_record_file(source_, copy_, error, report);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, source_ + ": locked by another program; try again");
    EXPECT_EQ(names(), before);
}

} // namespace
