// The online backup's syncs, run in this process so that every sync is seen
// (support/system_syncs.h): the copy reaches the disk under its temporary
// name, then the destination's folder with the new name in it, however the
// copy was made.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "recman/backup.h"
#include "support/record_file_check.h"
#include "support/system_syncs.h"

namespace {

namespace fs = std::filesystem;

// The source: 1000-byte records on 4 KiB pages, key 0 a unique 8-byte name.
constexpr uint16_t kLength = 1000;

std::vector<uint8_t> record_of(int number) {
    std::vector<uint8_t> r(kLength, static_cast<uint8_t>('a' + number % 26));
    std::snprintf(reinterpret_cast<char*>(r.data()), 9, "r%07d", number);
    return r;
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

} // namespace
