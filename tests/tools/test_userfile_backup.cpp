// userfile backup, run as a child program in a temporary folder: a copy that
// reads back record for record (a file switched to a write-ahead log is no
// record file the record manager opens), the refusals that leave nothing
// behind, and copies taken while another program writes: beside an import
// (one transaction) each copy is the file before or after it; beside a
// program inserting records one by one, without pause, every backup
// completes and is the file at some moment (the users before and a first
// part of the inserted ones, every field whole, SQLite's integrity check and
// userfile check passed) while the writer's every insert succeeds; and a
// file written between every two steps of the copy is copied under one read
// lock, as it stood then.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/record_manager_interface.h"
#include "recman/backup.h"
#include "record/record.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/partner.h"
#include "support/temp_folder.h"
#include "userfile/user_account.h"

namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

const std::string kHeader = "user_id,class,days_left,credits_available,total_ever,total_paid\r\n";

// `count` rows as export writes them, user ids PREFIX1, PREFIX2 ..., every
// field a function of the row's number so a torn record shows.
std::vector<std::string> user_rows(const std::string& prefix, int count) {
    std::vector<std::string> rows;
    for (int i = 1; i <= count; ++i) {
        rows.push_back(prefix + std::to_string(i) + ",C" + std::to_string(i % 7) + "," +
                       std::to_string(i % 365) + "," + std::to_string(i * 3) + "," +
                       std::to_string(-i * 5) + "," + std::to_string(i * 7) + "\r\n");
    }
    return rows;
}

// Row `i` of user_rows(prefix, ...) as a user record, for a writer of the
// record layer.
void numbered_user(const std::string& prefix, int i, uint8_t* record) {
    const std::string id = prefix + std::to_string(i);
    const std::string class_name = "C" + std::to_string(i % 7);
    UserAccount user{};
    user.user_id = id.data();
    user.user_id_length = id.size();
    user.class_name = class_name.data();
    user.class_name_length = class_name.size();
    user.days_left = static_cast<int16_t>(i % 365);
    user.credits_available = i * 3;
    user.total_ever = -i * 5;
    user.total_paid = i * 7;
    write_user_account(user, record, kUserRecordLength);
}

// Inserts numbered_user(prefix, i) into the current record file through the
// record layer, as one write of its own; the record manager's status.
int16_t insert_numbered_user(RecordFile* file, const std::string& prefix, int i) {
    uint8_t record[kUserRecordLength];
    numbered_user(prefix, i, record);
    return record_manager_call(kOpInsert, record, file->key_buffer, 0, kUserRecordLength);
}

std::string joined(const std::vector<std::string>& rows, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < rows.size(); ++i) text += rows[i];
    return text;
}

// One answer of SQLite on the database `path`: the first column of the
// first row of `sql`, or the error message.
std::string sqlite_answer(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    std::string answer;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        } else {
            answer = sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

void set_journal_mode(const std::string& path, const char* mode) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, (std::string("PRAGMA journal_mode = ") + mode).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class UserfileBackupTest : public ::testing::Test {
protected:
    support::ChildRun userfile(const std::vector<std::string>& args) {
        support::ChildOptions options;
        options.folder = dir_;
        return support::run_child(std::string(CORVANE_BIN_DIR) + "/userfile", args, options);
    }

    // users.dat with `rows` imported.
    void make_user_file(const std::vector<std::string>& rows) {
        ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
        write_file(dir_ / "base.csv", kHeader + joined(rows, rows.size()));
        support::ChildRun run = userfile({"import", "users.dat", "base.csv"});
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // Checks the backup `name` as it lies right after userfile made it: no
    // log, index or journal beside it, SQLite finds it sound, and its export
    // is the users of `before` then a first part of `added`. The number of
    // users of `added` it holds.
    std::size_t check_copy(const std::string& name, const std::vector<std::string>& before,
                           const std::vector<std::string>& added) {
        const std::string path = (dir_ / name).string();
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(fs::exists(path + suffix)) << name << suffix;
        }
        EXPECT_EQ(sqlite_answer(path, "PRAGMA integrity_check"), "ok") << name;
        support::ChildRun checked = userfile({"check", name});
        EXPECT_EQ(checked.status, 0) << checked.out;
        support::ChildRun exported = userfile({"export", name});
        EXPECT_EQ(exported.status, 0) << exported.err;
        const std::string head = kHeader + joined(before, before.size());
        if (exported.out.compare(0, head.size(), head) != 0) {
            ADD_FAILURE() << name << ": the users before the import are not all there, whole";
            return 0;
        }
        const std::string rest = exported.out.substr(head.size());
        std::size_t lines = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
        EXPECT_EQ(rest, joined(added, lines)) << name << ": not a first part of the import";
        return lines;
    }

    support::TempFolder folder_;
    fs::path dir_ = folder_.path();
};

TEST_F(UserfileBackupTest, CopyReadsBackRecordForRecordInEitherJournalMode) {
    const std::vector<std::string> rows = user_rows("U", 300);
    make_user_file(rows);
    ASSERT_EQ(::chmod((dir_ / "users.dat").c_str(), 0640), 0);
    for (const char* mode : {"wal", "delete"}) {
        SCOPED_TRACE(mode);
        set_journal_mode((dir_ / "users.dat").string(), mode);
        const std::string copy = std::string("copy-") + mode + ".dat";
        support::ChildRun run = userfile({"backup", "users.dat", copy});
        // A record file is in the write-ahead log while it is written (and
        // after a crash), in the rollback journal at rest: both are copied.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(check_copy(copy, rows, {}), 0u);
        // The copy is at rest, as the record manager leaves its files.
        EXPECT_EQ(sqlite_answer((dir_ / copy).string(), "PRAGMA journal_mode"), "delete");
        struct stat info;
        ASSERT_EQ(::stat((dir_ / copy).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(userfile({"stat", copy}).out, userfile({"stat", "users.dat"}).out);
    }
}

TEST_F(UserfileBackupTest, RefusalsLeaveNothingBehind) {
    make_user_file(user_rows("U", 3));
    write_file(dir_ / "old.dat", "an earlier backup");
    write_file(dir_ / "plain.txt", "not a record file");
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string message; // on stderr
    };
    // clang-format off
    const Row rows[] = {
        {{"backup", "users.dat", "old.dat"}, 1, "userfile: old.dat: file already exists\n"},
        {{"backup", "users.dat", "OLD.DAT"}, 1, "userfile: OLD.DAT: file already exists\n"},
        {{"backup", "users.dat", "users.dat"}, 1, "userfile: users.dat: file already exists\n"},
        {{"backup", "missing.dat", "new.dat"}, 1, "userfile: missing.dat: no such file\n"},
        {{"backup", "plain.txt", "new.dat"}, 1,
         "userfile: plain.txt: not a record file, or one of another format (status 30)\n"},
        {{"backup", "users.dat", "no/such/folder/new.dat"}, 1,
         "userfile: cannot write no/such/folder/new.dat: No such file or directory\n"},
        {{"backup", "users.dat"}, 2, "userfile: wrong number of arguments\n"},
        {{"backup", "users.dat", "new.dat", "more.dat"}, 2, "userfile: wrong number of arguments\n"},
        {{"backup", "users.dat", "new.dat", "--force"}, 2, "userfile: unknown option '--force'\n"},
    };
    // clang-format on
    const std::vector<std::string> before = names_in(dir_);
    for (const Row& row : rows) {
        support::ChildRun run = userfile(row.args);
        EXPECT_EQ(run.status, row.status) << row.message;
        EXPECT_EQ(run.err.substr(0, row.message.size()), row.message);
    }
    EXPECT_EQ(read_file(dir_ / "old.dat"), "an earlier backup");
    // Nothing may appear, not even a CATASTRO.TXT: each refusal is the user's mistake.
    EXPECT_EQ(names_in(dir_), before);
}

TEST_F(UserfileBackupTest, ACopyTakenBesideAnImportIsTheFileBeforeOrAfterIt) {
    // The import is one transaction: a copy holds none of its users or all.
    const std::vector<std::string> before = user_rows("U", 3000);
    const std::vector<std::string> added = user_rows("W", 1000);
    make_user_file(before);
    write_file(dir_ / "writer.csv", kHeader + joined(added, added.size()));

    std::atomic<bool> writing = true;
    support::ChildRun writer;
    std::thread thread([&] {
        writer = userfile({"import", "users.dat", "writer.csv"});
        writing = false;
    });
    int copies = 0;
    while (writing && copies < 20) {
        const std::string name = "copy" + std::to_string(copies++) + ".dat";
        support::ChildRun run = userfile({"backup", "users.dat", name});
        ASSERT_EQ(run.status, 0) << run.err;
        std::size_t part = check_copy(name, before, added);
        EXPECT_TRUE(part == 0 || part == added.size()) << name << ": " << part;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    thread.join();
    ASSERT_EQ(writer.status, 0) << writer.err;
    for (const std::string& name : names_in(dir_)) {
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    }
    ASSERT_EQ(userfile({"backup", "users.dat", "after.dat"}).status, 0);
    EXPECT_EQ(check_copy("after.dat", before, added), added.size());
}

TEST_F(UserfileBackupTest, ABackupBesideAProgramInsertingOneByOneCompletesAsTheFileAtOneMoment) {
    // Another program inserts 10,000 users, each insert a synced write of its
    // own, without pause: every write between two steps of the copy starts
    // it over, so the backup ends up copying the file under one read lock,
    // which the writer waits for (well within the record manager's 2 s).
    // With 30,000 users the copy takes long enough for the writer's commits
    // to land inside it: copied without the lock, the copies came out torn.
    constexpr int kInserts = 10000;
    constexpr int kUnderWay = 100; // inserts before the first copy
    constexpr int kCopies = 5;
    const std::vector<std::string> before = user_rows("U", 30000);
    const std::vector<std::string> added = user_rows("W", kInserts);
    make_user_file(before);

    // Answers once kUnderWay users are in (or at the first insert refused),
    // then, when asked, the first status other than 0 (0: every insert done).
    const std::string folder = dir_.string();
    support::Partner writer([&](support::Partner& partner) {
        partner.wait_for_step();
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        set_open_mode(kOpenModeNormal);
        RecordFile* file = open_record_file("users.dat", kUserRecordLength);
        int16_t status = kStatusOk;
        for (int i = 1; i <= kInserts && status == kStatusOk; ++i) {
            status = insert_numbered_user(file, "W", i);
            if (i == kUnderWay || (status != kStatusOk && i < kUnderWay)) partner.answer(status);
        }
        close_record_file(file);
        partner.wait_for_step();
        partner.answer(status);
    });
    ASSERT_EQ(writer.step(), kStatusOk);

    std::size_t last = 0;
    for (int copy = 0; copy < kCopies; ++copy) {
        const std::string name = "copy" + std::to_string(copy) + ".dat";
        support::ChildRun run = userfile({"backup", "users.dat", name});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        std::size_t part = check_copy(name, before, added);
        EXPECT_GE(part, last) << name;
        EXPECT_GE(part, static_cast<std::size_t>(kUnderWay)) << name;
        // The first copy at least is taken while the writer writes.
        if (copy == 0) {
            EXPECT_LT(part, added.size()) << name;
        }
        last = part;
    }
    EXPECT_EQ(writer.step(), kStatusOk) << "an insert beside the backups was refused";
    EXPECT_EQ(writer.finish(), 0);
    for (const std::string& name : names_in(dir_)) {
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    }
    ASSERT_EQ(userfile({"backup", "users.dat", "after.dat"}).status, 0);
    EXPECT_EQ(check_copy("after.dat", before, added), added.size());
}

TEST_F(UserfileBackupTest, AFileWrittenBetweenEveryTwoStepsIsCopiedUnderOneReadLockAsItStoodThen) {
    // The progress call comes between two steps, where the backup holds no
    // lock: an insert there restarts the copy every time, until the backup
    // takes the file under one lock. The last call comes after that lock.
    const std::vector<std::string> before = user_rows("U", 12000); // a few steps of pages
    const std::vector<std::string> added = user_rows("W", 100);
    make_user_file(before);
    set_open_mode(kOpenModeNormal);
    RecordFile* file = open_record_file((dir_ / "users.dat").c_str(), kUserRecordLength);
    int inserts = 0;
    std::vector<int16_t> statuses;
    std::string error;
    BackupReport report;
    bool ok = backup_record_file((dir_ / "users.dat").string(), (dir_ / "copy.dat").string(),
                                 error, report, [&](long, long) {
                                     if (inserts < static_cast<int>(added.size())) {
                                         statuses.push_back(
                                             insert_numbered_user(file, "W", ++inserts));
                                     }
                                 });
    close_record_file(file);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(statuses, std::vector<int16_t>(static_cast<std::size_t>(inserts), kStatusOk));
    EXPECT_TRUE(report.under_lock);
    EXPECT_EQ(report.restarts, 3);
    EXPECT_GT(report.pages, 256); // more than one step
    // Every insert before the copy under the lock is in it, the one after not.
    EXPECT_EQ(check_copy("copy.dat", before, added), static_cast<std::size_t>(inserts - 1));
}

} // namespace
