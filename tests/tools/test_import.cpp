// userfile import is all or nothing: a refused row at the end of a large CSV
// (a repeated id, an id already in the file, a bad row), another program's
// lock, a full disk and a kill -9 at any point each leave the user file as it
// was, and the same command imports the CSV once it is fixed. Also: ids in
// messages are escaped, and the progress display shows on a terminal only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/record_file_check.h"
#include "support/temp_folder.h"

namespace {

using support::read_file;
using support::write_file;

const std::string kHeader = "user_id,class,days_left,credits_available,total_ever,total_paid\r\n";
const std::string kUserfile = std::string(CORVANE_BIN_DIR) + "/userfile";

// CSV rows for users `first` to `last` (ids "user000042"), CR LF ended.
std::string rows_of(int first, int last) {
    std::string rows;
    char line[96];
    for (int i = first; i <= last; ++i) {
        std::snprintf(line, sizeof line, "user%06d,%s,%d,%d,%d,%d\r\n", i, i % 3 ? "USER" : "NEW",
                      i % 365, i * 7, i * 13, i % 1000);
        rows += line;
    }
    return rows;
}

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
        write_file(dir_ / "old.csv", kHeader + rows_of(1, 3));
        ASSERT_EQ(userfile({"import", "users.dat", "old.csv"}).status, 0);
        before_ = support::record_file_image((dir_ / "users.dat").string());
    }

    support::ChildRun userfile(const std::vector<std::string>& args, const std::string& input = "") {
        support::ChildOptions options;
        options.folder = dir_;
        options.input = input;
        return support::run_child(kUserfile, args, options);
    }

    // What export writes: the header and the rows in physical order.
    std::string exported() { return userfile({"export", "users.dat"}).out; }

    // The user file shows the same users as after SetUp and then holds
    // exactly what it held, every row of every table, and is sound (the
    // export's open rolls back what a writer that failed or was killed
    // left); only its next number may have grown, past those the import took.
    void expect_unchanged(const std::string& what) {
        EXPECT_EQ(exported(), kHeader + rows_of(1, 3)) << what;
        support::RecordFileImage now = support::record_file_image((dir_ / "users.dat").string());
        EXPECT_TRUE(now.ok()) << what << ": " << now.integrity;
        EXPECT_EQ(now.rows, before_.rows) << what;
        EXPECT_GE(now.next_number, before_.next_number) << what;
    }

    support::TempFolder folder_;
    std::filesystem::path dir_ = folder_.path();
    support::RecordFileImage before_;
};

TEST_F(ImportTest, ARowRefusedAtTheEndOfALargeCsvLeavesTheFileAsItWasAndTheFixedCsvImports) {
    constexpr int kLast = 20000; // users 4 .. kLast, lines 2 .. kLast - 2
    const std::string good = rows_of(4, kLast);
    const long last_line = kLast - 2;
    struct Row {
        const char* what;
        std::string csv;
        std::string message;
    };
    // clang-format off
    const Row rows[] = {
        {"a repeat in the last row", kHeader + good + "USER000010,x,1,1,1,1\r\n",
         "line " + std::to_string(last_line + 1) + ": user_id \"USER000010\" repeats line 8"},
        {"an id already in the file", kHeader + good + "User000002,x,1,1,1,1\r\n",
         "line " + std::to_string(last_line + 1) + ": user_id \"User000002\" is already in users.dat"},
        {"a repeat in the middle", kHeader + rows_of(4, 100) + "USER000010,x,1,1,1,1\r\n" +
                                       rows_of(101, kLast),
         "line 99: user_id \"USER000010\" repeats line 8"},
        {"an id already in the file, in the middle", kHeader + rows_of(4, 50) +
                                                        "User000002,x,1,1,1,1\r\n" + rows_of(51, kLast),
         "line 49: user_id \"User000002\" is already in users.dat"},
        {"a bad row near the end", kHeader + good + "late,x,1,1,1,oops\r\nlater,x,1,1,1,1\r\n",
         "line " + std::to_string(last_line + 1) + ": total_paid"},
        {"a malformed last line", kHeader + good + "end,\"x,1,1,1,1\r\n",
         "line " + std::to_string(last_line + 1) + ": unterminated quoted field"},
    };
    // clang-format on
    for (const Row& row : rows) {
        write_file(dir_ / "new.csv", row.csv);
        // From a file (checked, then inserted) and from a pipe (read once,
        // checked as it is inserted).
        for (bool from_pipe : {false, true}) {
            std::string what = std::string(row.what) + (from_pipe ? " (from a pipe)" : "");
            support::ChildOptions options;
            options.folder = dir_;
            support::ChildRun run =
                from_pipe ? support::run_shell("cat new.csv | '" + kUserfile + "' import users.dat -",
                                               options)
                          : userfile({"import", "users.dat", "new.csv"});
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_NE(run.err.find(row.message), std::string::npos) << what << "\n"
                                                                    << run.err;
            expect_unchanged(what);
        }
    }
    write_file(dir_ / "new.csv", kHeader + good);
    support::ChildRun fixed = userfile({"import", "users.dat", "new.csv"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(fixed.err, ""); // not a terminal: no progress either
    EXPECT_EQ(exported(), kHeader + rows_of(1, 3) + good);
}

TEST_F(ImportTest, FromAPipeARepeatBeforeABadRowIsTheOneTold) {
    // Read once, the rows are checked as they are inserted: the first row
    // refused is told, though the repeat is found only past the bad row.
    write_file(dir_ / "new.csv", kHeader + rows_of(4, 500) + "user000007,x,1,1,1,1\r\n" +
                                     rows_of(501, 900) + "bad,x,1,1,1,oops\r\n");
    support::ChildOptions options;
    options.folder = dir_;
    support::ChildRun run =
        support::run_shell("cat new.csv | '" + kUserfile + "' import users.dat -", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("-: line 499: user_id \"user000007\" repeats line 5"), std::string::npos)
        << run.err;
    expect_unchanged("a repeat before a bad row");
}

// Runs `body` in a child process that stands for another program.
template <class Body>
pid_t another_program(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

TEST_F(ImportTest, ALockHeldByAnotherProgramRefusesTheImportUntilItIsGone) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::string path = (dir_ / "users.dat").string();
    pid_t holder = another_program([&] {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        char byte = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK
                        ? 'y'
                        : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        sqlite3_close(db);
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    write_file(dir_ / "new.csv", kHeader + rows_of(4, 500));
    support::ChildRun locked = userfile({"import", "users.dat", "new.csv"});
    (void)!write(release[1], &byte, 1);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.err.find("new.csv: line 2: cannot add user_id \"user000004\" to users.dat: "
                              "another program is writing to the file (status 85)"),
              std::string::npos)
        << locked.err;
    EXPECT_NE(locked.err.find("nothing was imported"), std::string::npos) << locked.err;
    expect_unchanged("locked");

    support::ChildRun again = userfile({"import", "users.dat", "new.csv"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(exported(), kHeader + rows_of(1, 500));
}

TEST_F(ImportTest, AFullDiskRefusesTheImportAndTheFileKeepsWhatItHad) {
    // The shell's file size limit stands for the full disk. The program
    // itself ignores the signal the limit raises, so writes past it fail
    // with EFBIG, which is a full disk to the user.
    write_file(dir_ / "new.csv", kHeader + rows_of(4, 30000));
    support::ChildOptions options;
    options.folder = dir_;
    support::ChildRun full = support::run_shell(
        "ulimit -f 4096; exec '" + kUserfile + "' import users.dat new.csv", options);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("nothing was imported"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("the disk is full (status 18)"), std::string::npos) << full.err;
    expect_unchanged("full");
    ASSERT_EQ(userfile({"import", "users.dat", "new.csv"}).status, 0);
    EXPECT_EQ(exported(), kHeader + rows_of(1, 30000));
}

// Starts userfile import of new.csv without waiting for it; its output is
// dropped.
pid_t start_import(const std::filesystem::path& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        execl(kUserfile.c_str(), kUserfile.c_str(), "import", "users.dat", "new.csv",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Bytes process `pid` has read so far (/proc/PID/io), 0 when not known.
uint64_t bytes_read_by(pid_t pid) {
    std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
    std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Bytes of the file at `path`, 0 when there is none.
uintmax_t size_of(const std::filesystem::path& path) {
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

TEST_F(ImportTest, KillNineAtAnyPointLeavesAllOrNoneOfTheImport) {
    constexpr int kLast = 200000;
    const std::string all = kHeader + rows_of(1, 3) + rows_of(4, kLast);
    write_file(dir_ / "new.csv", kHeader + rows_of(4, kLast));
    const std::filesystem::path log = dir_ / "users.dat-wal";
    // When to kill: once the import has read this much (its first pass reads
    // the whole CSV before the user file is written, which makes its
    // write-ahead log), or once the log exists and holds more than this (the
    // pages the transaction spilled into it).
    struct Row {
        const char* when;
        uint64_t bytes_read;
        bool needs_log;
        uintmax_t log_bytes;
    };
    // clang-format off
    const Row rows[] = {
        {"while the rows are checked", 256u << 10, false, 0},
        {"early in writing", 0, true, 0},
        {"late in writing", 0, true, 10u << 20},
    };
    // clang-format on
    for (const Row& row : rows) {
        pid_t pid = start_import(dir_);
        ASSERT_GT(pid, 0);
        bool ended = false;
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true; // finished before the point: then it stored all
                break;
            }
            bool present = std::filesystem::exists(log);
            if (row.bytes_read > 0 ? bytes_read_by(pid) > row.bytes_read
                                   : present && size_of(log) >= row.log_bytes) {
                EXPECT_EQ(present, row.needs_log) << row.when << ": the point was missed";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string now = exported();
        bool none = now == kHeader + rows_of(1, 3);
        bool every = now == all;
        EXPECT_TRUE(none || every) << row.when << ": " << now.size() << " bytes exported";
        if (every) {
            ADD_FAILURE() << row.when << ": the import ended before the kill";
            return;
        }
        expect_unchanged(row.when);
    }
    ASSERT_EQ(userfile({"import", "users.dat", "new.csv"}).status, 0);
    EXPECT_EQ(exported(), all);
}

// Ids are code page 437 text: on a UTF-8 terminal their glyphs, UTF-8 bytes
// in an id included (they are 437 text too, so no C1 control gets through).
TEST_F(ImportTest, IdsInMessagesShowControlBytesEscaped) {
    struct Row {
        std::string id; // as the CSV field holds it
        std::string shown;
    };
    // clang-format off
    const Row rows[] = {
        {"evil\x1b[2J", "evil\\x1B[2J"},
        {"bell\x07" "and\x7f", "bell\\x07and\\x7F"},
        {"tab\there", "tab\\there"},
        {"\"quote\"\"back\\slash\"", "quote\\\"back\\\\slash"},
        {"cp437 \x81\xE9", "cp437 \u00FC\u0398"},
        {"utf-8 \xC3\xA9", "utf-8 \u251C\u2310"},
        {"c1 \xC2\x9B", "c1 \u252C\u00A2"},
        {"nbsp\xFF", "nbsp\\xFF"},
    };
    // clang-format on
    for (const Row& row : rows) {
        const std::string& id = row.id;
        write_file(dir_ / "new.csv", kHeader + id + ",a,1,1,1,1\r\n" + id + ",b,1,1,1,1\r\n");
        support::ChildOptions options;
        options.folder = dir_;
        options.environment["LC_ALL"] = "C.UTF-8";
        support::ChildRun run = support::run_child(kUserfile, {"import", "users.dat", "new.csv"},
                                                   options);
        EXPECT_EQ(run.status, 1) << row.shown;
        EXPECT_NE(run.err.find("user_id \"" + row.shown + "\" repeats line 2"), std::string::npos)
            << row.shown << "\n"
            << run.err;
        for (char c : run.err) {
            unsigned char b = static_cast<unsigned char>(c);
            EXPECT_TRUE(b == '\n' || b >= 0x20) << row.shown << ": byte " << int(b);
            EXPECT_NE(b, 0x7F) << row.shown;
        }
    }
}

// Runs userfile with `args` in `dir` with standard error on a terminal (a
// pseudo-terminal the test reads); what the terminal received.
std::string on_a_terminal(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    int master = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 1) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(kUserfile.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(kUserfile.c_str(), argv.data());
        _exit(127);
    }
    std::string seen;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break; // EIO once the child has gone
        seen.append(chunk, static_cast<std::size_t>(got));
    }
    close(master);
    waitpid(pid, nullptr, 0);
    return seen;
}

TEST_F(ImportTest, ProgressShowsOnATerminalAndIsErasedAtTheEnd) {
    // Large enough for its rows to take more than a second to go in.
    write_file(dir_ / "new.csv", kHeader + rows_of(4, 1000000));
    std::string seen = on_a_terminal(dir_, {"import", "users.dat", "new.csv"});
    EXPECT_NE(seen.find("\rimporting into users.dat: "), std::string::npos) << seen.substr(0, 300);
    EXPECT_NE(seen.find(" rows/s, "), std::string::npos);
    EXPECT_NE(seen.find("%, "), std::string::npos);
    EXPECT_NE(seen.find(" left\x1b[K"), std::string::npos);
    const std::string erased = "\r\x1b[K";
    ASSERT_GE(seen.size(), erased.size());
    EXPECT_EQ(seen.substr(seen.size() - erased.size()), erased); // nothing left on the line
    EXPECT_EQ(seen.find('\n'), std::string::npos);               // one line, never scrolled
    EXPECT_EQ(exported(), kHeader + rows_of(1, 1000000));
}

} // namespace
