// userfile on a failing disk and on a damaged file, run as a child program
// (and as its test build userfile-faults) in a temporary folder: a read
// error is told as an I/O error of the file at a byte, never as damage or as
// another kind of file, and leaves the file sound; a damaged file is never
// backed up, imported into or loaded into; a full destination is named; the
// partial copy a killed backup left is removed by the next backup.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fault_setting.h"
#include "support/files.h"
#include "support/user_csv.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

const std::string kUserfile = std::string(CORVANE_BIN_DIR) + "/userfile";
const std::string kUserfileFaults = std::string(CORVANE_TEST_BIN_DIR) + "/userfile-faults";
const std::string& kHeader = support::kUserCsvHeader;

std::string rows_of(int first, int last) {
    std::string rows;
    for (int i = first; i <= last; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "user%04d,USER,%d,%d,%d,%d\r\n", i, i % 365, i * 3,
                      i * 5, i * 7);
        rows += line;
    }
    return rows;
}

class UserfileFailures : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir_ / "old.csv", kHeader + rows_of(1, 300));
        write_file(dir_ / "new.csv", kHeader + rows_of(301, 310));
        ASSERT_EQ(run(kUserfile, {"create", "users.dat"}).status, 0);
        ASSERT_EQ(run(kUserfile, {"import", "users.dat", "old.csv"}).status, 0);
        ASSERT_EQ(run(kUserfile, {"create", "empty.dat"}).status, 0);
        ASSERT_EQ(run(kUserfile, {"save", "users.dat", "new.sav"}).status, 0);
        sound_ = read_file(dir_ / "users.dat");
        empty_ = read_file(dir_ / "empty.dat");
    }

    support::ChildRun run(const std::string& program, const std::vector<std::string>& args,
                          const std::string& fault = "") {
        support::ChildOptions options;
        options.folder = dir_;
        options.merge_error = true;
        if (!fault.empty()) options.environment[support::kFaultVariable] = fault;
        return support::run_child(program, args, options);
    }

    // users.dat with the bytes of the records of `users` flipped, one bit each.
    void damage(const std::vector<std::string>& users) {
        std::string bytes = sound_;
        for (const std::string& user : users) {
            std::size_t at = bytes.find(user);
            ASSERT_NE(at, std::string::npos) << user;
            // A byte of its record (stored compressed: the id as typed, then
            // its other fields coded; key entries hold the id in capitals).
            bytes[at + 2] = static_cast<char>(bytes[at + 2] ^ 0x04);
        }
        write_file(dir_ / "users.dat", bytes);
    }

    // What the folder holds besides the files every test makes.
    std::vector<std::string> extra_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (name != "users.dat" && name != "empty.dat" && name != "old.csv" &&
                name != "new.csv" && name != "new.sav" && name != "CATASTRO.TXT") {
                names.push_back(name);
            }
        }
        return names;
    }

    support::TempFolder folder_;
    fs::path dir_ = folder_.path();
    std::string sound_;
    std::string empty_;
};

TEST_F(UserfileFailures, AReadErrorIsAnIOErrorOfTheFileNeverDamageAndLeavesItSound) {
    struct Row {
        std::vector<std::string> args;
        std::string output; // removed before each run
    };
    // clang-format off
    const Row rows[] = {
        {{"list", "users.dat"}, ""},
        {{"stat", "users.dat"}, ""},
        {{"export", "users.dat", "out.csv"}, "out.csv"},
        {{"check", "users.dat"}, ""},
        {{"backup", "users.dat", "copy.dat"}, "copy.dat"},
        {{"save", "users.dat", "out.sav"}, "out.sav"},
        {{"import", "users.dat", "new.csv"}, ""},
        {{"load", "empty.dat", "new.sav"}, ""},
    };
    // clang-format on
    for (const Row& row : rows) {
        for (unsigned nth = 1; nth <= 50; ++nth) {
            const std::string where = row.args[0] + ", EIO at read " + std::to_string(nth);
            write_file(dir_ / "users.dat", sound_);
            write_file(dir_ / "empty.dat", empty_);
            std::error_code ignored;
            if (!row.output.empty()) fs::remove(dir_ / row.output, ignored);
            support::SqliteFault fault;
            fault.operation = support::SqliteOperation::read;
            fault.nth = nth;
            fault.error = SQLITE_IOERR_READ;
            fault.system_error = EIO;
            support::ChildRun failing = run(kUserfileFaults, row.args, support::fault_setting(fault));
            if (failing.status != 0) {
                bool told = failing.out.find("I/O error reading ") != std::string::npos ||
                            failing.out.find("could not read ") != std::string::npos;
                EXPECT_TRUE(told) << where << ":\n" << failing.out;
                EXPECT_NE(failing.out.find("Input/output error"), std::string::npos)
                    << where << ":\n" << failing.out;
            }
            for (const char* wrong : {"damaged", "malformed", "ERROR 30", "status 30",
                                      "not a record file", "never used"}) {
                EXPECT_EQ(failing.out.find(wrong), std::string::npos) << where << ":\n" << failing.out;
            }
            for (const char* file : {"users.dat", "empty.dat"}) {
                support::ChildRun check = run(kUserfile, {"check", file});
                EXPECT_EQ(check.status, 0) << where << ", " << file << ":\n" << check.out;
                EXPECT_NE(check.out.find("sound"), std::string::npos) << where << ":\n" << check.out;
            }
        }
    }
}

TEST_F(UserfileFailures, ADamagedFileIsNeitherBackedUpNorImportedNorLoadedInto) {
    damage({"user0150", "user0042", "user0200"});
    const std::string damaged = read_file(dir_ / "users.dat");
    write_file(dir_ / "target.dat", damaged);
    struct Row {
        std::vector<std::string> args;
        std::string told;
    };
    // Physical order: user0042 is the first damaged record, at position 42.
    // clang-format off
    const Row rows[] = {
        {{"backup", "users.dat", "copy.dat"}, "users.dat: the record at position 42 is damaged"},
        {{"import", "users.dat", "new.csv"}, "users.dat: the record after position 41 is damaged"},
        {{"load", "target.dat", "new.sav"}, "target.dat: the record after position 41 is damaged"},
    };
    // clang-format on
    for (const Row& row : rows) {
        support::ChildRun refused = run(kUserfile, row.args);
        EXPECT_EQ(refused.status, 1) << row.args[0] << ":\n" << refused.out;
        EXPECT_NE(refused.out.find(row.told), std::string::npos) << row.args[0] << ":\n" << refused.out;
        EXPECT_EQ(read_file(dir_ / "users.dat"), damaged) << row.args[0];
        EXPECT_EQ(read_file(dir_ / "target.dat"), damaged) << row.args[0];
        std::vector<std::string> extra = extra_files();
        extra.erase(std::remove(extra.begin(), extra.end(), "target.dat"), extra.end());
        EXPECT_TRUE(extra.empty()) << row.args[0] << " left " << extra.front();
    }
    // check finds them all.
    support::ChildRun check = run(kUserfile, {"check", "users.dat"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("3 problems"), std::string::npos) << check.out;
}

TEST_F(UserfileFailures, ABackupIntoAFullDestinationNamesTheDestination) {
    // The copy is written in pieces of many pages: enough users that every
    // write counted below is one of the copy's.
    write_file(dir_ / "more.csv", kHeader + rows_of(301, 4000));
    ASSERT_EQ(run(kUserfile, {"import", "users.dat", "more.csv"}).status, 0);
    fs::remove(dir_ / "more.csv");
    for (unsigned nth : {1u, 2u, 5u}) {
        support::SqliteFault fault;
        fault.operation = support::SqliteOperation::write;
        fault.nth = nth;
        fault.error = SQLITE_FULL;
        fault.system_error = ENOSPC;
        fault.persistent = true;
        support::ChildRun full =
            run(kUserfileFaults, {"backup", "users.dat", "copy.dat"}, support::fault_setting(fault));
        EXPECT_EQ(full.status, 1) << nth << ":\n" << full.out;
        EXPECT_NE(full.out.find("cannot write copy.dat: No space left on device"), std::string::npos)
            << nth << ":\n" << full.out;
        EXPECT_EQ(full.out.find("users.dat"), std::string::npos) << nth << ":\n" << full.out;
        EXPECT_TRUE(extra_files().empty()) << nth << " left " << extra_files().front();
    }
}

TEST_F(UserfileFailures, TheNextBackupRemovesWhatAKilledBackupLeftAndNothingElse) {
    // A backup killed before its end left its partial copy, named with its
    // process id; one of a live process and a file of the user's stay.
    support::ChildRun gone = support::run_child("/bin/sh", {"-c", "echo $$"}, {});
    ASSERT_EQ(gone.status, 0);
    const std::string dead_pid = gone.out.substr(0, gone.out.find('\n'));
    const std::string stale = "copy.dat.partial-" + dead_pid + "-Ab3dEf";
    const std::string live = "copy.dat.partial-" + std::to_string(::getpid()) + "-GhIjKl";
    const std::string users_own = "copy.dat.partial-notes";
    for (const std::string& name : {stale, live, users_own}) write_file(dir_ / name, sound_);

    support::ChildRun backup = run(kUserfile, {"backup", "users.dat", "copy.dat"});
    ASSERT_EQ(backup.status, 0) << backup.out;
    EXPECT_FALSE(fs::exists(dir_ / stale));
    EXPECT_TRUE(fs::exists(dir_ / live));
    EXPECT_TRUE(fs::exists(dir_ / users_own));
    EXPECT_EQ(read_file(dir_ / "copy.dat").size(), sound_.size());
}

} // namespace
