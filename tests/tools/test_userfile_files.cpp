// The files userfile and msgc are named: a FIFO, a device or a folder where a
// file is meant is refused at once with its kind named; outputs are whole or
// none under a failing write (the platform's injected faults, through the
// programs' test builds) and an existing target stays as it was; FIFOs and
// devices are written in place; a failing standard output fails the
// command; stale temporaries of a killed run are removed by the next; and a
// CSV written on DOS (a blank line or Ctrl-Z at its end) imports.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fault_setting.h"
#include "support/files.h"
#include "support/user_csv.h"
#include "support/record_file_check.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

// The tests run the built programs as child processes in a temporary folder and judge them from
// outside, by exit status, error text and the files left behind. The fixture first imports a user
// file and keeps its bytes in before_, the yardstick for tests in which that file must not change.
// run() starts a program directly and can pass it a fault, while shell() serves commands that need
// pipes, redirection or a time limit. Tests of refusals and failed writes also compare names()
// before and after, so a leftover file shows up even when the message is right.
const std::string& kHeader = support::kUserCsvHeader;
const std::string kUserfile = std::string(CORVANE_BIN_DIR) + "/userfile";
const std::string kMsgc = std::string(CORVANE_BIN_DIR) + "/msgc";
// The fault builds serve the tests that inject an error. The failing-write test also runs them
// without a fault, to show that the same build then succeeds.
const std::string kUserfileFaults = std::string(CORVANE_TEST_BIN_DIR) + "/userfile-faults";
const std::string kMsgcFaults = std::string(CORVANE_TEST_BIN_DIR) + "/msgc-faults";

using support::user_csv_rows;

class CommandFilesTest : public ::testing::Test {
protected:
    // The order matters: the import needs both the created file and the CSV, and before_ is read
    // last so that it holds the imported users. A failed ASSERT here keeps the test body from
    // running on a half-made folder.
    void SetUp() override {
        ASSERT_EQ(run(kUserfile, {"create", "users.dat"}).status, 0);
        write_file(dir_ / "users.csv", kHeader + user_csv_rows(1, 3000));
        ASSERT_EQ(run(kUserfile, {"import", "users.dat", "users.csv"}).status, 0);
        write_file(dir_ / "source.msg", message_source());
        before_ = read_file(dir_ / "users.dat");
    }

    // A message source of some 200 KB, more than one write of any buffer.
    static std::string message_source() {
        // Each message adds 114 bytes plus the digits of n, so 2000 messages come to 234,890 bytes
        // after this 14-byte line.
        std::string text = "languages: EN\n";
        for (int n = 0; n < 2000; ++n) {
            text += "message " + std::to_string(n) + "\nEN: " + std::string(100, 'm') + "\n";
        }
        return text;
    }

    // Arguments go as a list, with no shell to quote for. Relative names such as users.dat resolve
    // in dir_, the child's folder. An empty fault adds nothing to the environment options.
    support::ChildRun run(const std::string& program, const std::vector<std::string>& args,
                          const std::string& fault = "") {
        support::ChildOptions options;
        options.folder = dir_;
        if (!fault.empty()) options.environment[support::kFaultVariable] = fault;
        return support::run_child(program, args, options);
    }
    // Program paths are put in single quotes by the callers, so a build folder with a space in its
    // name still works.
    support::ChildRun shell(const std::string& command) {
        support::ChildOptions options;
        options.folder = dir_;
        return support::run_shell(command, options);
    }

    // Directory iteration has no fixed order, so the names are sorted to let two snapshots be
    // compared with ==. Only the top level is listed and contents are not looked at; tests check
    // those separately.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The user file is byte for byte as after SetUp, and sound.
    void expect_user_file_unchanged(const std::string& what) {
        EXPECT_EQ(read_file(dir_ / "users.dat"), before_) << what;
        // Equal bytes alone would also pass if the import in SetUp had left an unsound file, since
        // before_ is not checked when it is taken.
        EXPECT_TRUE(support::record_file_image((dir_ / "users.dat").string()).ok()) << what;
    }

    support::TempFolder folder_;
    // Members are initialized in the order they are declared, so folder_ must stay above this
    // line, which reads its path.
    fs::path dir_ = folder_.path();
    std::string before_;
};

// The first ten rows put the wrong kind where the record file belongs and expect status 30. The
// next four do so for the input of import or load, with no status number, and the last two for an
// output, where the system's own reason is shown.
TEST_F(CommandFilesTest, AFifoADeviceOrAFolderWhereAFileIsMeantIsRefusedWithItsKind) {
    // Only the lower-case name is created, yet one row asks for FIFO and expects the same refusal,
    // with the name repeated as it was typed.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    struct Row {
        std::vector<std::string> args;
        std::string message; // the whole of standard error
    };
    // clang-format off
    const Row rows[] = {
        {{"check", "fifo"},                     "userfile: fifo: a FIFO, not a record file (status 30)\n"},
        {{"list", "fifo"},                      "userfile: fifo: a FIFO, not a record file (status 30)\n"},
        {{"stat", "/dev/null"},                 "userfile: /dev/null: a device, not a record file (status 30)\n"},
        {{"check", "folder"},                   "userfile: folder: a folder, not a record file (status 30)\n"},
        {{"create", "fifo"},                    "userfile: fifo: a FIFO, not a record file (status 30)\n"},
        {{"export", "fifo", "out.csv"},         "userfile: fifo: a FIFO, not a record file (status 30)\n"},
        {{"save", "FIFO", "out.sav"},           "userfile: FIFO: a FIFO, not a record file (status 30)\n"},
        {{"backup", "fifo", "new.dat"},         "userfile: fifo: a FIFO, not a record file (status 30)\n"},
        {{"import", "fifo", "users.csv"},       "userfile: fifo: a FIFO, not a record file (status 30)\n"},
        {{"load", "folder", "-"},               "userfile: folder: a folder, not a record file (status 30)\n"},
        {{"import", "users.dat", "fifo"},       "userfile: fifo: a FIFO, not a CSV file\n"},
        {{"import", "users.dat", "folder"},     "userfile: folder: a folder, not a CSV file\n"},
        {{"load", "users.dat", "fifo"},         "userfile: fifo: a FIFO, not a save file\n"},
        {{"load", "users.dat", "/dev/zero"},    "userfile: /dev/zero: a device, not a save file\n"},
        {{"export", "users.dat", "folder"},     "userfile: cannot write folder: Is a directory\n"},
        {{"save", "users.dat", "folder"},       "userfile: cannot write folder: Is a directory\n"},
    };
    // clang-format on
    const std::vector<std::string> before = names();
    for (const Row& row : rows) {
        // A FIFO that were opened would hold the command up: the shell's
        // timeout tells that apart from a refusal.
        std::string command = "exec timeout 20 '" + kUserfile + "'";
        for (const std::string& arg : row.args) command += " '" + arg + "'";
        // The empty standard input matters for the row that loads from "-": a command that did
        // read it would meet the end at once rather than wait.
        support::ChildRun refused = shell(command + " </dev/null");
        // A command stopped by timeout ends with 124, not 1, so a hang fails here.
        EXPECT_EQ(refused.status, 1) << row.message;
        EXPECT_EQ(refused.err, row.message);
    }
    // Rows that name out.csv, out.sav or new.dat must not have created them before the refusal.
    EXPECT_EQ(names(), before);
    // names() does not look inside the folder, so a temporary file put there by export or save
    // would otherwise go unseen.
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    expect_user_file_unchanged("refusals");
}

TEST_F(CommandFilesTest, AFifoOrADeviceIsWrittenInPlaceAndStays) {
    ASSERT_EQ(run(kUserfile, {"export", "users.dat", "/dev/null"}).status, 0);
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so cat is started first in the background.
    // The export's status is saved before wait, which would replace $?, and wait lets cat finish
    // got.csv before the test reads it.
    support::ChildRun through = shell("cat fifo > got.csv & '" + kUserfile +
                                      "' export users.dat fifo; status=$?; wait; exit $status");
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(read_file(dir_ / "got.csv"), kHeader + user_csv_rows(1, 3000));
    struct stat info;
    // Writing a temporary file and renaming it over the target would leave a regular file under
    // this name. lstat looks at the name itself and would not follow a link put in its place.
    ASSERT_EQ(lstat((dir_ / "fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(CommandFilesTest, AStandardOutputThatCannotBeWrittenFailsTheCommand) {
    // Every write to /dev/full fails with "No space left on device", which gives a full disk
    // without filling one.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::vector<std::string> commands = {"list users.dat", "stat users.dat", "check users.dat",
                                               "export users.dat", "export users.dat -",
                                               "save users.dat -", "--help", "list --help"};
    // Long and short outputs are both covered. A short one such as the help text may stay in a
    // buffer until the program ends, so an error at the last flush has to count too.
    for (const std::string& command : commands) {
        support::ChildRun full = shell("'" + kUserfile + "' " + command + " > /dev/full");
        EXPECT_EQ(full.status, 1) << command;
        EXPECT_NE(full.err.find("userfile: cannot write standard output: No space left on device"),
                  std::string::npos)
            << command << "\n"
            << full.err;
    }
    // The control case: the same command with a working output succeeds, so the failures above
    // come from the device and not from the redirection.
    support::ChildRun fine = shell("'" + kUserfile + "' list users.dat > /dev/null");
    EXPECT_EQ(fine.status, 0) << fine.err;
    expect_user_file_unchanged("standard output");
}

TEST_F(CommandFilesTest, AFailingWriteLeavesNoPartialOutputAndAnExistingOneAsItWas) {
    struct Row {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string target;
        // The system error number the fault reports; the expected messages show 28 as "No space
        // left on device" and 5 as "Input/output error".
        int error;
        std::string message; // the whole of standard error
    };
    // clang-format off
    const Row rows[] = {
        {"export, full", kUserfileFaults, {"export", "users.dat", "out.csv"}, "out.csv", 28,
         "userfile: cannot write out.csv: No space left on device; nothing was written\n"},
        {"export, I/O error", kUserfileFaults, {"export", "users.dat", "out.csv"}, "out.csv", 5,
         "userfile: cannot write out.csv: Input/output error; nothing was written\n"},
        {"save, full", kUserfileFaults, {"save", "users.dat", "out.sav"}, "out.sav", 28,
         "userfile: cannot write out.sav: No space left on device; nothing was written\n"},
        {"msgc, full", kMsgcFaults, {"source.msg", "OUT.BIN"}, "OUT.BIN", 28,
         "msgc: OUT.BIN: cannot write the output: No space left on device; nothing was written\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        for (bool existing : {false, true}) {
            const std::string what = std::string(row.what) + (existing ? ", over a file" : "");
            std::error_code ignored;
            // The previous pass ended with a successful run that left a whole target, and the two
            // export rows share out.csv. Without the removal, the pass meant to start with no
            // target would find one.
            fs::remove(dir_ / row.target, ignored);
            if (existing) write_file(dir_ / row.target, "what was there");
            // Taken after the target is put in place, so the list holds the target only when
            // existing is true. One comparison then covers both cases: no new file in the first,
            // no lost file in the second.
            const std::vector<std::string> before = names();
            support::ChildRun failed =
                run(row.program, row.args,
                    support::file_fault_setting(FileOperation::kWrite, 2, row.error, true, row.target));
            EXPECT_EQ(failed.status, 1) << what;
            EXPECT_EQ(failed.err, row.message) << what;
            EXPECT_EQ(names(), before) << what; // no temporary, no partial file
            if (existing) {
                EXPECT_EQ(read_file(dir_ / row.target), "what was there") << what;
            }
            expect_user_file_unchanged(what);
            // Without the fault the same command writes it whole.
            support::ChildRun again = run(row.program, row.args);
            EXPECT_EQ(again.status, 0) << what << "\n" << again.err;
            // A low bound shared by all four rows. It is enough to tell a whole output from the 14
            // bytes of "what was there" or from a short fragment.
            EXPECT_GT(fs::file_size(dir_ / row.target), 60000u) << what;
        }
    }
}

TEST_F(CommandFilesTest, ImportAndLoadMeetingAFullDiskNameTheFileAndTheReason) {
    // The save file is made by the normal build before any fault is set, so the load below fails
    // on writing the user file and not for want of good input.
    ASSERT_EQ(run(kUserfile, {"save", "users.dat", "users.sav"}).status, 0);
    ASSERT_EQ(run(kUserfile, {"create", "empty.dat"}).status, 0);
    const std::string empty = read_file(dir_ / "empty.dat");
    // Every SQLite write fails with a full disk from the first on.
    const std::string full = "sqlite write 1 13 28 1 any";
    // Both commands use the same empty.dat, so the load starts from an empty file only because the
    // failed import left it so.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "empty.dat", "users.csv"},
          std::vector<std::string>{"load", "empty.dat", "users.sav"}}) {
        support::ChildRun failed = run(kUserfileFaults, args, full);
        EXPECT_EQ(failed.status, 1) << args[0];
        EXPECT_NE(failed.err.find("empty.dat"), std::string::npos) << failed.err;
        EXPECT_NE(failed.err.find("the disk is full (status 18)"), std::string::npos) << failed.err;
        // The text stops before the verb, so each command may end the phrase in its own way.
        EXPECT_NE(failed.err.find("nothing was"), std::string::npos) << failed.err;
        EXPECT_EQ(read_file(dir_ / "empty.dat"), empty) << args[0];
        EXPECT_TRUE(support::record_file_image((dir_ / "empty.dat").string()).ok()) << args[0];
    }
}

TEST_F(CommandFilesTest, StaleTemporariesOfAKilledRunAreRemovedByTheNext) {
    pid_t child = fork();
    // _exit leaves without running exit handlers or flushing buffers copied from the test process,
    // which could print its output twice.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child keeps its process id as a zombie and could still pass
    // for a running process.
    waitpid(child, nullptr, 0); // a process id that is gone
    // Of the three names only this one has both the export's own target and a dead process id, so
    // only this one may go. The second has no process id, and the third belongs to another target.
    const std::string stale = "out.csv.partial-" + std::to_string(child) + "-Ab3dEf";
    const std::string backups = "out.csv.partial-Ab3dEf"; // the record manager's backup's
    const std::string others = "other.csv.partial-" + std::to_string(child) + "-Ab3dEf";
    for (const std::string& name : {stale, backups, others}) write_file(dir_ / name, "half");
    ASSERT_EQ(run(kUserfile, {"export", "users.dat", "out.csv"}).status, 0);
    EXPECT_FALSE(fs::exists(dir_ / stale));
    EXPECT_TRUE(fs::exists(dir_ / backups));
    EXPECT_TRUE(fs::exists(dir_ / others));
    EXPECT_EQ(read_file(dir_ / "out.csv"), kHeader + user_csv_rows(1, 3000));
}

TEST_F(CommandFilesTest, ACsvWrittenOnDosImportsAndTextAfterItsEndIsRefused) {
    struct Row {
        const char* what;
        std::string tail;  // after the header and one row
        std::string error; // after the CSV's name; empty: imported
    };
    // clang-format off
    const Row rows[] = {
        {"a blank line at the end",    "\r\n",                ""},
        {"Ctrl-Z at the end",          "\x1A",                ""},
        {"a blank line, then Ctrl-Z",  "\r\n\x1A",            ""},
        {"text after Ctrl-Z",          "\x1A" "x,y\r\n",      ": line 3: text after the end-of-file mark (Ctrl-Z, 1Ah)"},
        {"a blank line in the middle", "\r\nz,u,1,1,1,1\r\n", ": line 3: expected 6 columns, found 1"},
    };
    // clang-format on
    for (const Row& row : rows) {
        write_file(dir_ / "dos.csv", kHeader + "dos,u,1,2,3,4\r\n" + row.tail);
        // Each case is read by name and again through a pipe, which cannot be rewound, and both
        // must give the same result.
        for (bool from_pipe : {false, true}) {
            const std::string what = std::string(row.what) + (from_pipe ? " (a pipe)" : "");
            std::error_code ignored;
            // A fresh user file for each pass: the user "dos" from an earlier import would
            // otherwise still be there and spoil the exact comparison with the export.
            fs::remove(dir_ / "dos.dat", ignored);
            ASSERT_EQ(run(kUserfile, {"create", "dos.dat"}).status, 0);
            support::ChildRun imported =
                from_pipe ? shell("cat dos.csv | '" + kUserfile + "' import dos.dat -")
                          : run(kUserfile, {"import", "dos.dat", "dos.csv"});
            if (row.error.empty()) {
                EXPECT_EQ(imported.status, 0) << what << "\n" << imported.err;
                // The export must be exactly the header and one row, so neither the blank line nor
                // the Ctrl-Z became a user or part of a field.
                EXPECT_EQ(run(kUserfile, {"export", "dos.dat"}).out, kHeader + "dos,u,1,2,3,4\r\n")
                    << what;
            } else {
                EXPECT_EQ(imported.status, 1) << what;
                const std::string expected = (from_pipe ? "-" : "dos.csv") + row.error;
                EXPECT_NE(imported.err.find(expected), std::string::npos) << what << "\n"
                                                                          << imported.err;
                EXPECT_EQ(run(kUserfile, {"export", "dos.dat"}).out, kHeader) << what;
            }
        }
    }
}

} // namespace
