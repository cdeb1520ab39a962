// The user-file tool, run as a child program in a temporary directory: CSV
// round trips, refused rows that leave the file untouched, create and stat,
// and the common failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/record_file_check.h"
#include "support/temp_folder.h"

namespace {

using support::read_file;
using support::write_file;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

class UserfileTest : public ::testing::Test {
protected:
    // Runs userfile with `args` in the temp directory, `input` on stdin.
    ToolRun userfile(const std::vector<std::string>& args, const std::string& input = "",
                     const std::map<std::string, std::string>& environment = {}) {
        support::ChildOptions options;
        options.folder = dir_;
        options.input = input;
        options.environment = environment;
        support::ChildRun run =
            support::run_child(std::string(CORVANE_BIN_DIR) + "/userfile", args, options);
        return {run.status, run.out, run.err};
    }

    void create_and_import(const std::string& csv) {
        ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
        write_file(dir_ / "in.csv", csv);
        ToolRun run = userfile({"import", "users.dat", "in.csv"});
        ASSERT_EQ(run.status, 0) << run.err;
    }

    support::TempFolder folder_;
    std::filesystem::path dir_ = folder_.path();
};

const std::string kHeader = "user_id,class,days_left,credits_available,total_ever,total_paid\r\n";

// Rows in the form export writes: quotes only where needed, CR LF line ends.
const std::string kRows =
    "SYSOP,SYSOP,365,1000,5000,100\r\n"
    "\"Smith, John\",\"say \"\"hi\"\"\",-32768,-2147483648,2147483647,0\r\n"
    "\"two\nlines\",,32767,0,0,0\r\n"
    "M\x81ller \xE9t\xE9,Kla\xDF\x65,0,-1,1,2\r\n"
    "\"cr\r\nlf\",\"x,y\",1,2,3,4\r\n" +
    std::string(255, 'L') + "," + std::string(19, 'C') + ",7,8,9,10\r\n";

TEST_F(UserfileTest, ImportThenExportGivesBackTheSameRows) {
    create_and_import(kHeader + kRows);
    ToolRun to_file = userfile({"export", "users.dat", "out.csv"});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(read_file(dir_ / "out.csv"), kHeader + kRows);
    ToolRun to_stdout = userfile({"export", "users.dat"});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, kHeader + kRows);
}

TEST_F(UserfileTest, ImportReadsStandardInputLfLinesAndNeedlessQuotes) {
    ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
    std::string csv =
        "user_id,class,days_left,credits_available,total_ever,total_paid\n"
        "\"SYSOP\",\"SYSOP\",365,1000,5000,100\n"
        "bob,user,0,0,0,0";
    ToolRun run = userfile({"import", "users.dat", "-"}, csv);
    ASSERT_EQ(run.status, 0) << run.err;
    ToolRun exported = userfile({"export", "users.dat", "-"});
    EXPECT_EQ(exported.out, kHeader + "SYSOP,SYSOP,365,1000,5000,100\r\nbob,user,0,0,0,0\r\n");
    // A second import appends in order.
    ASSERT_EQ(userfile({"import", "users.dat", "-"}, kHeader + "carol,user,1,1,1,1\r\n").status, 0);
    ToolRun listed = userfile({"list", "users.dat"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("SYSOP"), std::string::npos);
    EXPECT_LT(listed.out.find("bob"), listed.out.find("carol"));
    EXPECT_NE(listed.out.find("3 users"), std::string::npos);
}

TEST_F(UserfileTest, BadRowIsRefusedWithItsLineAndNothingIsWritten) {
    const std::string good = "first,user,1,1,1,1\r\n";
    create_and_import(kHeader + good);
    // Every row of every table stays; only the file's next number may grow.
    const std::string before = support::record_file_image((dir_ / "users.dat").string()).rows;
    struct Row {
        std::string csv;     // after the header
        std::string message; // on stderr
    };
    // clang-format off
    const Row rows[] = {
        {"a,b,1,1,1,1\r\nbad," + std::string(20, 'C') + ",1,1,1,1\r\n", "line 3: class"},
        {"a,b,40000,1,1,1\r\n", "line 2: days_left"},
        {"a,b,-32769,1,1,1\r\n", "line 2: days_left"},
        {"a,b,1,1,1\r\n", "line 2: expected 6 columns, found 5"},
        {"a,b,1,1,1,1,1\r\n", "line 2: expected 6 columns, found 7"},
        {"\"x\ny\",b,1,1,1,1\r\nc,d,1,1,1,x\r\n", "line 4: total_paid"},
        {"a,b,1,2147483648,1,1\r\n", "line 2: credits_available"},
        {"a,b,1,1,+1,1\r\n", "line 2: total_ever"},
        {"a,b, 1,1,1,1\r\n", "line 2: days_left"},
        {"a,b,1,1,1,\r\n", "line 2: total_paid"},
        {",b,1,1,1,1\r\n", "line 2: user_id"},
        {std::string(256, 'L') + ",b,1,1,1,1\r\n", "line 2: user_id"},
        {std::string("a\0b", 3) + ",b,1,1,1,1\r\n", "line 2: user_id"},
        {"Bob,b,1,1,1,1\r\nx,b,1,1,1,1\r\nBOB,b,1,1,1,1\r\n", "line 4: user_id \"BOB\" repeats line 2"},
        {"new,b,1,1,1,1\r\nFIRST,b,1,1,1,1\r\n", "line 3: user_id \"FIRST\" is already in"},
        {"a,\"b,1,1,1,1\r\n", "line 2: unterminated quoted field"},
        {"a,\"b\"c,1,1,1,1\r\n", "line 2: text after a closing quote"},
        {"a,b\"c,1,1,1,1\r\n", "line 2: quote inside an unquoted field"},
    };
    // clang-format on
    for (const Row& row : rows) {
        write_file(dir_ / "bad.csv", kHeader + row.csv);
        ToolRun run = userfile({"import", "users.dat", "bad.csv"});
        EXPECT_NE(run.status, 0) << row.message;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << row.message << "\n"
                                                                << run.err;
        EXPECT_EQ(support::record_file_image((dir_ / "users.dat").string()).rows, before)
            << row.message;
    }
    EXPECT_EQ(userfile({"export", "users.dat"}).out, kHeader + good);

    write_file(dir_ / "bad.csv", "id,class,days,credits,ever,paid\r\n");
    ToolRun header = userfile({"import", "users.dat", "bad.csv"});
    EXPECT_NE(header.status, 0);
    EXPECT_NE(header.err.find("line 1: expected the header"), std::string::npos);
}

TEST_F(UserfileTest, CreateWithARecordLengthThenStat) {
    ToolRun created = userfile({"create", "long.dat", "--record-length", "400"});
    ASSERT_EQ(created.status, 0) << created.err;
    ToolRun stat = userfile({"stat", "long.dat"});
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_NE(stat.out.find("record length: 400\n"), std::string::npos) << stat.out;
    EXPECT_NE(stat.out.find("records: 0\n"), std::string::npos);
    EXPECT_NE(stat.out.find("keys: 2\n"), std::string::npos);
    EXPECT_NE(stat.out.find("segments: 2\n"), std::string::npos);
    EXPECT_NE(stat.out.find("key 0 segment: position 1, length 255"), std::string::npos);
    EXPECT_NE(stat.out.find("key 1 segment: position 257, length 20"), std::string::npos);
    EXPECT_NE(stat.out.find("page size: "), std::string::npos);

    write_file(dir_ / "in.csv", kHeader + kRows);
    ASSERT_EQ(userfile({"import", "long.dat", "in.csv"}).status, 0);
    EXPECT_EQ(userfile({"export", "long.dat"}).out, kHeader + kRows);
    EXPECT_NE(userfile({"stat", "long.dat"}).out.find("records: 6\n"), std::string::npos);
}

TEST_F(UserfileTest, CommonFailuresAreToldOnStandardError) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
    write_file(dir_ / "plain.dat", "not a record file");
    // clang-format off
    const Row rows[] = {
        {{"list", "missing.dat"}, "missing.dat: no such file"},
        {{"export", "missing.dat"}, "missing.dat: no such file"},
        {{"stat", "missing.dat"}, "missing.dat: no such file"},
        {{"check", "missing.dat"}, "missing.dat: no such file"},
        {{"check", "plain.dat"}, "plain.dat: cannot be checked"},
        {{"import", "missing.dat", "-"}, "missing.dat: no such file"},
        {{"import", "users.dat", "missing.csv"}, "cannot read missing.csv"},
        {{"load", "missing.dat", "-"}, "missing.dat: no such file"},
        {{"load", "users.dat", "missing.sav"}, "cannot read missing.sav"},
        {{"load", "users.dat"}, "wrong number of arguments"},
        {{"load", "plain.dat", "-"}, "plain.dat: not a record file"},
        {{"save", "missing.dat", "out.sav"}, "missing.dat: no such file"},
        {{"save", "users.dat"}, "wrong number of arguments"},
        {{"create", "users.dat"}, "users.dat: file already exists"},
        {{"create", "x.dat", "--record-length", "337"}, "--record-length takes a number"},
        {{"create", "x.dat", "--record-length", "4089"}, "--record-length takes a number"},
        {{"create", "x.dat", "--record-length"}, "--record-length takes a number"},
        {{"create"}, "wrong number of arguments"},
        {{"list", "a", "b"}, "wrong number of arguments"},
        {{"frobnicate"}, "unknown command"},
        {{"list", "users.dat", "--all"}, "unknown option"},
        {{"list", "plain.dat"}, "plain.dat: not a record file"},
        {{}, "usage: userfile"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ToolRun run = userfile(row.args);
        EXPECT_NE(run.status, 0) << row.message;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << row.message << "\n"
                                                                << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.dat"));
}

TEST_F(UserfileTest, RecordManagerFailureIsToldWholeOnOneLine) {
    // Far longer than the catastrophe box's text field is wide and high. A
    // record whose bytes no longer match its checksum is a status no command
    // expects while it steps through the file.
    const std::string name = std::string(200, 'y') + ".dat";
    ASSERT_EQ(userfile({"create", name}).status, 0);
    write_file(dir_ / "in.csv", kHeader + "carol,demo,7,8,9,10\r\n");
    ASSERT_EQ(userfile({"import", name, "in.csv"}).status, 0);
    std::string bytes = read_file(dir_ / name);
    std::size_t carol = bytes.find("carol"); // her record, not a key (those hold capitals)
    ASSERT_NE(carol, std::string::npos);
    bytes[carol + 2] = static_cast<char>(bytes[carol + 2] ^ 0x01);
    write_file(dir_ / name, bytes);
    ToolRun run = userfile({"list", name});
    EXPECT_EQ(run.status, 90);
    EXPECT_EQ(run.err.rfind("userfile: ", 0), 0u) << run.err;
    const std::string tail = " ON FILE \"" + name + "\"\n";
    ASSERT_GE(run.err.size(), tail.size());
    EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The catastrophe keeps its log, as plova's does.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "CATASTRO.TXT"));
}

// A file the record manager refuses for what it is (not a record file, a
// folder, a device, another format, a damaged header) is the user's mistake:
// every command that opens a user file tells it on one line with exit 1, and
// writes nothing into the current folder.
TEST_F(UserfileTest, AFileThatIsNoUserFileIsRefusedOnOneLineWithExit1) {
    ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
    const std::string user_file = read_file(dir_ / "users.dat");
    write_file(dir_ / "notes.txt", "not a record file\n");
    std::filesystem::create_directory(dir_ / "folder");
    write_file(dir_ / "old.dat", user_file);
    ASSERT_EQ(support::run_child("/usr/bin/sqlite3",
                                 {(dir_ / "old.dat").string(),
                                  "UPDATE file_specification SET format = 1"},
                                 {})
                  .status,
              0);
    write_file(dir_ / "cut.dat", user_file.substr(0, 3000));
    struct Row {
        std::string file;
        std::string reason; // after "userfile: FILE: "
    };
    // clang-format off
    const Row files[] = {
        {"notes.txt", "not a record file, or one of another format (status 30)"},
        {"old.dat",   "not a record file, or one of another format (status 30)"},
        {"folder",    "a folder, not a record file (status 30)"},
        {"/dev/null", "a device, not a record file (status 30)"},
        {"cut.dat",   "a damaged record file: its size, header or specification is not sound (status 2)"},
        {"gone.dat",  "no such file"},
    };
    // clang-format on
    const std::string csv = kHeader + "bob,user,1,1,1,1\r\n";
    struct Command {
        std::vector<std::string> before; // the command and the operands before FILE
        std::vector<std::string> after;  // the operands after it
        std::string input;
    };
    const Command commands[] = {
        {{"list"}, {}, ""},
        {{"stat"}, {}, ""},
        {{"export"}, {}, ""},
        {{"export"}, {"out.csv"}, ""},
        {{"import"}, {"-"}, csv},
        {{"load"}, {"-"}, "\x1A"},
        {{"save"}, {"out.sav"}, ""},
        {{"backup"}, {"copy.dat"}, ""},
    };
    std::vector<std::filesystem::path> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) before.push_back(entry.path());
    std::sort(before.begin(), before.end());
    for (const Command& command : commands) {
        for (const Row& row : files) {
            std::vector<std::string> args = command.before;
            args.push_back(row.file);
            args.insert(args.end(), command.after.begin(), command.after.end());
            ToolRun run = userfile(args, command.input);
            const std::string what = args[0] + " " + row.file;
            EXPECT_EQ(run.status, 1) << what << "\n"
                                     << run.err;
            EXPECT_EQ(run.err, "userfile: " + row.file + ": " + row.reason + "\n") << what;
            EXPECT_EQ(run.out, "") << what;
        }
    }
    std::vector<std::filesystem::path> after;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) after.push_back(entry.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before); // no CATASTRO.TXT, no output, no copy
    EXPECT_EQ(read_file(dir_ / "users.dat"), user_file);
}

TEST_F(UserfileTest, CheckTellsEveryProblemWithItsPlaceAndExits1) {
    create_and_import(kHeader + "alice,demo,5,10,20,0\r\nbob,other,1,2,3,4\r\ncarol,demo,7,8,9,10\r\n");
    ToolRun sound = userfile({"check", "users.dat"});
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.out, "users.dat: 3 records, sound\nusers.dat: format 4, records stored compressed\n");
    const std::string bytes = read_file(dir_ / "users.dat");
    struct Row {
        const char* what;
        std::string damaged;
        std::vector<std::string> first_lines; // of standard output
    };
    std::string flipped = bytes;
    std::size_t carol = flipped.find("carol"); // her record, not a key (those hold capitals)
    ASSERT_NE(carol, std::string::npos);
    flipped[carol + 2] = static_cast<char>(flipped[carol + 2] ^ 0x01);
    // clang-format off
    const Row rows[] = {
        {"a byte of a record flipped", flipped,
         {"users.dat: position 3: checksum does not match the record",
          "users.dat: 3 records, 1 problem"}},
        {"the last 91 bytes cut", bytes.substr(0, bytes.size() - 91),
         {"users.dat: file: " + std::to_string(bytes.size() - 91) + " bytes, the header says " +
          std::to_string(bytes.size() / 4096) + " pages of 4096 (" + std::to_string(bytes.size()) +
          " bytes)"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        write_file(dir_ / "users.dat", row.damaged);
        ToolRun run = userfile({"check", "users.dat"});
        EXPECT_EQ(run.status, 1) << row.what;
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(run.out.substr(start, end - start));
        }
        ASSERT_GE(lines.size(), row.first_lines.size()) << row.what << "\n"
                                                        << run.out;
        lines.resize(row.first_lines.size());
        EXPECT_EQ(lines, row.first_lines) << row.what << "\n"
                                          << run.out;
    }
}

TEST_F(UserfileTest, EveryCommandHasHelp) {
    for (const char* command : {"create", "import", "export", "load", "save", "list", "stat", "backup", "check"}) {
        ToolRun run = userfile({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out.rfind(std::string("usage: userfile ") + command, 0), 0u) << run.out;
    }
    ToolRun top = userfile({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("import FILE CSV"), std::string::npos);
    EXPECT_NE(top.out.find("load FILE SAVEFILE"), std::string::npos);
    EXPECT_NE(top.out.find("save FILE SAVEFILE"), std::string::npos);
}

// Text for people, bytes for files: list decodes the code page 437 bytes of
// a user id and a class for a UTF-8 terminal and pads the columns by the
// cells they take; in the C locale it shows ASCII, '?' for what ASCII lacks.
// export writes the bytes as they are.
TEST_F(UserfileTest, ListDecodesCodePage437ForTheTerminalAndExportKeepsTheBytes) {
    create_and_import(kHeader + "Ren\x82,Caf\x82,1,2,3,4\r\n" +
                      "M\xC3\xBCller,plain,5,6,7,8\r\n" + "SYSOP,SYSOP,9,10,11,12\r\n");
    const std::map<std::string, std::string> utf8 = {{"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    const std::map<std::string, std::string> ascii = {{"LC_ALL", "C"}, {"LANG", "C"}};
    struct Row {
        const std::map<std::string, std::string>* locale;
        std::vector<std::string> ids; // as the rows show them, column 1
        std::vector<std::string> classes;
    };
    const Row rows[] = {
        {&utf8, {"Ren\u00E9", "M\u251C\u255Dller", "SYSOP"}, {"Caf\u00E9", "plain", "SYSOP"}},
        {&ascii, {"Ren?", "M??ller", "SYSOP"}, {"Caf?", "plain", "SYSOP"}},
    };
    for (const Row& row : rows) {
        ToolRun run = userfile({"list", "users.dat"}, "", *row.locale);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(run.out.substr(start, end - start));
        }
        ASSERT_EQ(lines.size(), 6u) << run.out;
        for (std::size_t u = 0; u < row.ids.size(); ++u) {
            const std::string& line = lines[2 + u];
            std::string id = row.ids[u] + std::string(20 - (u == 1 ? 7 : row.ids[u] == "SYSOP" ? 5
                                                                                               : 4),
                                                      ' ');
            EXPECT_EQ(line.rfind(id + " " + row.classes[u], 0), 0u) << line;
            // Every row as wide as the heading in cells: the columns line up.
            std::size_t cells = 0;
            for (char c : line) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_EQ(cells, lines[0].size()) << line;
        }
    }
    ToolRun exported = userfile({"export", "users.dat"}, "", utf8);
    EXPECT_EQ(exported.out, kHeader + "Ren\x82,Caf\x82,1,2,3,4\r\n" + "M\xC3\xBCller,plain,5,6,7,8\r\n" +
                                "SYSOP,SYSOP,9,10,11,12\r\n");
    ToolRun saved = userfile({"save", "users.dat", "-"}, "", utf8);
    EXPECT_NE(saved.out.find("338,Ren\x82"), std::string::npos);
}

// A write that fails is told with the system's reason, on one line.
TEST_F(UserfileTest, FailedWritesAreToldWithTheSystemsReason) {
    create_and_import(kHeader + kRows);
    std::filesystem::create_directory(dir_ / "folder");
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // clang-format off
    const Row rows[] = {
        {{"export", "users.dat", "/dev/full"}, "userfile: cannot write /dev/full: No space left on device\n"},
        {{"save", "users.dat", "/dev/full"}, "userfile: cannot write /dev/full: No space left on device\n"},
        {{"export", "users.dat", "folder"}, "userfile: cannot write folder: Is a directory\n"},
        {{"export", "users.dat", "no/such/out.csv"}, "userfile: cannot write no/such/out.csv: No such file or directory\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ToolRun run = userfile(row.args);
        EXPECT_EQ(run.status, 1) << row.err;
        EXPECT_EQ(run.err, row.err);
    }
}

} // namespace
