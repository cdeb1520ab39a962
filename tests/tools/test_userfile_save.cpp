// userfile save and load, run as child programs: save files that go out and
// come back byte for byte in physical order (338- and 400-byte records, ids
// with high-bit bytes, fields holding 1Ah, CR, LF and zero bytes, an empty
// file, a variable-length file), the table of bad save files each refused at
// its record and byte with the user file unchanged, the cases taken on
// purpose, standard input and output as pipes, and a save file that changes
// between the two passes of a load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/platform.h"
#include "platform/record_manager_interface.h"
#include "record/record.h"
#include "recman/record_manager.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "tools/userfile/command_table.h"
#include "userfile/user_file_spec.h"
#include "userfile/user_record.h"

namespace {

using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

const std::string kUserfile = std::string(CORVANE_BIN_DIR) + "/userfile";

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// An entry of the save format around `data`.
std::string entry(const std::string& data) {
    return std::to_string(data.size()) + "," + data + "\r\n";
}

std::string save_file(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& r : records) bytes += entry(r);
    return bytes + "\x1A";
}

// A user record of `length` bytes: the id and class at their places, the
// rest zero.
std::string user_record(const std::string& id, const std::string& class_name = "",
                        std::size_t length = kUserRecordLength) {
    std::string record(length, '\0');
    record.replace(kUserIdOffset, id.size(), id);
    record.replace(kClassNameOffset, class_name.size(), class_name);
    return record;
}

// Records whose fields hold the save format's own bytes: 1Ah, CR, LF, zero.
std::vector<std::string> tricky_records() {
    std::string a = user_record("zed\x1A\r\nend", std::string("c\r\n\x1A\0junk", 9));
    a.replace(kDaysLeftOffset, 2, "\x1A\r");
    a.replace(kCreditsAvailableOffset, 4, std::string("\n\0\x1A\r", 4));
    for (std::size_t i = kTotalPaidOffset + 4; i < a.size(); ++i) a[i] = "\r\n\x1A\0"[i % 4];
    std::string b = user_record("Alpha", "338,\r\n\x1A");
    b.replace(kTotalEverOffset, 4, "\xFF\xFF\xFF\x7F");
    std::string c = user_record(std::string(255, '\x1A'), std::string(20, '\r'));
    return {a, b, c, user_record("mid\n")};
}

// Each test in a folder of its own, which is also the test's working folder.
class UserfileSaveTest : public support::TempFolderTest {
protected:
    // Runs userfile with `args`, `input` on standard input (a file).
    ToolRun userfile(const std::vector<std::string>& args, const std::string& input = "") {
        support::ChildOptions options;
        options.folder = dir_;
        options.input = input;
        support::ChildRun run = support::run_child(kUserfile, args, options);
        return {run.status, run.out, run.err};
    }
    // Runs a shell command line with $USERFILE set, for pipes.
    ToolRun shell(const std::string& command) {
        support::ChildOptions options;
        options.folder = dir_;
        options.environment["USERFILE"] = kUserfile;
        support::ChildRun run = support::run_shell(command, options);
        return {run.status, run.out, run.err};
    }
    fs::path at(const std::string& name) const { return dir_ / name; }
    std::string saved(const std::string& file) {
        ToolRun run = userfile({"save", file, "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }
    // A new file of `length`-byte records holding the records of `bytes`.
    void load_new(const std::string& file, const std::string& bytes, int length = kUserRecordLength) {
        ASSERT_EQ(userfile({"create", file, "--record-length", std::to_string(length)}).status, 0);
        write_file(at("in.sav"), bytes);
        ToolRun run = userfile({"load", file, "in.sav"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
};

const std::string kCsvHeader = "user_id,class,days_left,credits_available,total_ever,total_paid\r\n";
const std::string kCsvRows =
    "SYSOP,SYSOP,365,1000,5000,100\r\n"
    "M\x81LLER \xE9T\xE9,Kla\xDF\x65,0,-1,1,2\r\n"
    "\"cr\r\nlf\",\"x,y\",1,2,3,4\r\n"
    "bob,user,-32768,-2147483648,2147483647,0\r\n" +
    std::string(255, '\xE4') + "," + std::string(19, 'C') + ",7,8,9,10\r\n";

TEST_F(UserfileSaveTest, ImportedFilesGoOutAndComeBackByteForByte) {
    for (int length : {338, 400}) {
        SCOPED_TRACE(length);
        std::string original = "orig" + std::to_string(length) + ".dat";
        ASSERT_EQ(userfile({"create", original, "--record-length", std::to_string(length)}).status, 0);
        write_file(at("in.csv"), kCsvHeader + kCsvRows);
        ASSERT_EQ(userfile({"import", original, "in.csv"}).status, 0);
        std::string bytes = saved(original);
        ASSERT_EQ(bytes.substr(0, 4), std::to_string(length) + ",");
        ASSERT_EQ(bytes.size(), 5 * (4 + length + 2) + 1u);
        EXPECT_EQ(bytes.back(), '\x1A');

        std::string copy = "copy" + std::to_string(length) + ".dat";
        load_new(copy, bytes, length);
        EXPECT_EQ(saved(copy), bytes);
        EXPECT_EQ(userfile({"export", copy}).out, kCsvHeader + kCsvRows);
    }
}

TEST_F(UserfileSaveTest, RecordsHoldingTheFormatsOwnBytesKeepThemAndTheirOrder) {
    // Physical order, not key order: zed..., Alpha, 1Ah..., mid.
    const std::string bytes = save_file(tricky_records());
    load_new("a.dat", bytes);
    EXPECT_EQ(saved("a.dat"), bytes);
    std::string listed = userfile({"list", "a.dat"}).out;
    EXPECT_LT(listed.find("zed"), listed.find("Alpha"));
    EXPECT_LT(listed.find("Alpha"), listed.find("mid."));
    EXPECT_NE(listed.find("4 users"), std::string::npos);
    // And once more, through a second file.
    load_new("b.dat", saved("a.dat"));
    EXPECT_EQ(saved("b.dat"), bytes);
}

TEST_F(UserfileSaveTest, AnEmptyFileSavesAsTheEndMarkAlone) {
    ASSERT_EQ(userfile({"create", "empty.dat"}).status, 0);
    EXPECT_EQ(saved("empty.dat"), "\x1A");
    load_new("again.dat", "\x1A");
    EXPECT_EQ(saved("again.dat"), "\x1A");
    EXPECT_NE(userfile({"stat", "again.dat"}).out.find("records: 0\n"), std::string::npos);
}

TEST_F(UserfileSaveTest, LoadAddsToTheRecordsAlreadyThere) {
    load_new("users.dat", save_file({user_record("first")}));
    write_file(at("more.sav"), save_file({user_record("second"), user_record("third")}));
    ASSERT_EQ(userfile({"load", "users.dat", "more.sav"}).status, 0);
    EXPECT_EQ(saved("users.dat"),
              save_file({user_record("first"), user_record("second"), user_record("third")}));
}

struct BadSave {
    const char* what;
    std::string bytes;
    std::string message; // after "userfile: bad.sav: "
};

TEST_F(UserfileSaveTest, BadSaveFilesAreRefusedAtTheirRecordAndByteAndNothingIsAdded) {
    const std::string first = user_record("newbie");   // entry 1: 344 bytes
    const std::string second = user_record("another"); // begins at byte 344
    const std::string e1 = entry(first);
    load_new("users.dat", save_file({user_record("SYSOP", "SYSOP"), user_record("bob")}));
    const std::string before = saved("users.dat");

    // clang-format off
    const BadSave table[] = {
        {"a length with a letter", e1 + "3x8," + second + "\r\n\x1A",
         "record 2 at byte 345: byte 78h ('x') in the length of record 2 (digits only, then a comma)"},
        {"a length past the end", e1 + "338," + second.substr(0, 100),
         "record 2 at byte 348: the file ends inside record 2: its length says 338 bytes, 100 follow"},
        {"a missing CR LF", e1 + "338," + second + "\x1A",
         "record 2 at byte 686: byte 1Ah where the CR LF after the 338 bytes of record 2 is due"},
        {"a record shorter than 338 bytes", e1 + entry(second.substr(0, 337)) + "\x1A",
         "record 2 at byte 344: 337 bytes, shorter than the 338-byte records of users.dat"},
        {"a longer record on a fixed-length file", e1 + entry(second + "x") + "\x1A",
         "record 2 at byte 344: 339 bytes, longer than the 338-byte records of users.dat"},
        {"a duplicate id", e1 + entry(user_record("NewBie")) + "\x1A",
         "record 2 at byte 344: user id \"NewBie\" repeats record 1"},
        {"an id already in the file", e1 + entry(user_record("sysop")) + "\x1A",
         "record 2 at byte 344: user id \"sysop\" is already in users.dat"},
        {"a duplicate id before good records", e1 + entry(user_record("NewBie")) + entry(second) +
                                                   entry(user_record("third")) + "\x1A",
         "record 2 at byte 344: user id \"NewBie\" repeats record 1"},
        {"an id already in the file before good records", e1 + entry(user_record("bob")) +
                                                              entry(second) + "\x1A",
         "record 2 at byte 344: user id \"bob\" is already in users.dat"},
        {"no Ctrl-Z at all, cut inside a record", e1 + "338," + second.substr(0, 337),
         "record 2 at byte 348: the file ends inside record 2: its length says 338 bytes, 337 follow"},
        {"bytes after the Ctrl-Z", e1 + entry(second) + "\x1A" + "\r\n",
         "record 3 at byte 689: byte 0Dh after the end-of-file mark (1Ah) that follows record 2"},
        {"a length past the largest record", e1 + "65536," + std::string(70000, 'x'),
         "record 2 at byte 344: the length of record 2 exceeds the largest record, 65535 bytes"},
        {"a line feed for the CR LF", "338," + first + "\n\x1A",
         "record 1 at byte 342: byte 0Ah where the CR LF after the 338 bytes of record 1 is due"},
    };
    // clang-format on
    for (const BadSave& bad : table) {
        SCOPED_TRACE(bad.what);
        write_file(at("bad.sav"), bad.bytes);
        ToolRun run = userfile({"load", "users.dat", "bad.sav"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "userfile: bad.sav: " + bad.message + "\n");
        EXPECT_EQ(saved("users.dat"), before);
    }
    // The same from a pipe.
    write_file(at("bad.sav"), table[0].bytes);
    ToolRun piped = shell("cat bad.sav | \"$USERFILE\" load users.dat -");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "userfile: -: " + table[0].message + "\n");
    EXPECT_EQ(saved("users.dat"), before);
}

TEST_F(UserfileSaveTest, TakenOnPurposeMissingEndMarkPaddingLeadingZerosAndHighBitIds) {
    const std::string a = user_record("caf\x82"), b = user_record("CAF\x90"); // not the same id
    struct Case {
        const char* what;
        std::string bytes;
        std::string warning;
    };
    // clang-format off
    const Case cases[] = {
        {"no Ctrl-Z after the last record", entry(a) + entry(b),
         "userfile: ok.sav: warning: no end-of-file mark (1Ah) after record 2; the end of the file "
         "is taken as the end of the records\n"},
        {"Ctrl-Z padding to a block", entry(a) + entry(b) + std::string(128 - 1, '\x1A'), ""},
        {"leading zeros in a length", "0000338," + a + "\r\n" + entry(b) + "\x1A", ""},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = "ok" + std::to_string(++n) + ".dat";
        ASSERT_EQ(userfile({"create", file}).status, 0);
        write_file(at("ok.sav"), c.bytes);
        ToolRun run = userfile({"load", file, "ok.sav"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.warning);
        EXPECT_EQ(saved(file), save_file({a, b}));
    }
    // A missing end mark after no record at all: an empty input loads nothing.
    ToolRun empty = userfile({"load", "ok1.dat", "-"}, "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.err.find("no end-of-file mark (1Ah) after record 0"), std::string::npos);
}

TEST_F(UserfileSaveTest, PipesInAndOutMoveManyRecords) {
    // More than a pipe holds, so the load keeps its own copy for the second pass.
    std::vector<std::string> records;
    for (int i = 0; i < 1500; ++i) records.push_back(user_record("user" + std::to_string(i), "c\x1A\r\n"));
    const std::string bytes = save_file(records);
    ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
    write_file(at("many.sav"), bytes);
    ToolRun run = shell("cat many.sav | \"$USERFILE\" load users.dat -");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ToolRun out = shell("\"$USERFILE\" save users.dat - | cat > out.sav");
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(read_file(at("out.sav")), bytes);
    ASSERT_EQ(userfile({"save", "users.dat", "file.sav"}).status, 0);
    EXPECT_EQ(read_file(at("file.sav")), bytes);
}

TEST_F(UserfileSaveTest, AVariableLengthFileTakesLongerRecordsAndSavesThemWhole) {
    // A user file with variable-length records, made through the record layer
    // in the test's working folder.
    uint8_t specification[kUserFileSpecificationSize];
    build_user_file_specification(specification, kUserRecordLength, 1024);
    put_u16(specification + kFileSpecFlagsOffset, kFileFlagVariableLength);
    create_record_file("var.dat", specification, sizeof specification, kCreateModeNoOverwrite);
    restore_record_file();

    const std::vector<std::string> records = {user_record("short"), user_record("long", "", 5000),
                                              user_record("longest", "", 65535)};
    write_file(at("var.sav"), save_file(records));
    ToolRun run = userfile({"load", "var.dat", "var.sav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(saved("var.dat"), save_file(records));
    write_file(at("short.sav"), save_file({user_record("tiny", "", 337)}));
    ToolRun refused = userfile({"load", "var.dat", "short.sav"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "userfile: short.sav: record 1 at byte 0: 337 bytes, shorter than the 338-byte "
              "records of var.dat\n");
}

TEST_F(UserfileSaveTest, AFileThatCannotBeWrittenIsReported) {
    ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
    ToolRun run = userfile({"save", "users.dat", "no/such/dir/out.sav"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write no/such/dir/out.sav"), std::string::npos) << run.err;
    if (std::filesystem::exists("/dev/full")) {
        ToolRun full = userfile({"save", "users.dat", "/dev/full"});
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("cannot write /dev/full"), std::string::npos) << full.err;
    }
}

// What the save file becomes at the load's Begin Transaction, which comes
// between its two passes (empty: no change), and the calls it passes on.
std::string bytes_of_the_second_pass;
void rewrite_at_begin(void* block) {
    if (static_cast<ParameterBlock*>(block)->operation == kOpBeginTransaction &&
        !bytes_of_the_second_pass.empty()) {
        write_file("in.sav", bytes_of_the_second_pass);
    }
    record_manager_interrupt(block);
}

TEST_F(UserfileSaveTest, ASaveFileThatChangesBetweenTheTwoPassesAddsNothing) {
    // The load runs here, its record manager calls passing through
    // rewrite_at_begin; the save file is rewritten in place, as another
    // program would, after the first pass checked it. Each row loads into a
    // file of its own that holds one user already.
    const std::vector<std::string> checked = {user_record("ann"), user_record("bob"),
                                              user_record("cy")};
    struct Row {
        const char* what;
        std::string second; // the save file the second pass reads
    };
    // clang-format off
    const Row rows[] = {
        {"unchanged", save_file(checked)},
        {"a record fewer", save_file({checked[0], checked[1]})},
        {"a record more", save_file({checked[0], checked[1], checked[2], user_record("dee")})},
        {"cut inside a record", save_file(checked).substr(0, 700)},
        {"a record of another length", save_file({checked[0], user_record("bob", "", 400),
                                                 checked[2]})},
        {"another user id, the same length", save_file({checked[0], user_record("bop"),
                                                       checked[2]})},
        {"another class", save_file({checked[0], user_record("bob", "SYSOP"), checked[2]})},
    };
    // clang-format on
    write_file(at("first.sav"), save_file({user_record("first")}));
    const FarAddress engine = dos_get_interrupt_vector(kRecordManagerInterrupt);
    dos_set_interrupt_vector(kRecordManagerInterrupt, engine, rewrite_at_begin);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string file = "users" + std::to_string(++n) + ".dat";
        ASSERT_EQ(userfile({"create", file}).status, 0);
        ASSERT_EQ(userfile({"load", file, "first.sav"}).status, 0);
        write_file(at("in.sav"), save_file(checked));
        bytes_of_the_second_pass = row.second;
        Outcome outcome = command_load(CommandCall{{file.c_str(), "in.sav"}, 0});
        const bool unchanged = row.second == save_file(checked);
        // The users as export shows them: short enough to read in a failure.
        const std::string users = userfile({"export", file}).out;
        const std::string first = kCsvHeader + "first,,0,0,0,0\r\n";
        if (unchanged) {
            EXPECT_EQ(outcome.ending, Ending::kDone) << outcome.message;
            EXPECT_EQ(users, first + "ann,,0,0,0,0\r\nbob,,0,0,0,0\r\ncy,,0,0,0,0\r\n");
        } else {
            EXPECT_EQ(outcome.ending, Ending::kFailed);
            EXPECT_EQ(outcome.message,
                      "in.sav: the file changed while it was loaded; nothing was added");
            EXPECT_EQ(users, first);
        }
    }
    bytes_of_the_second_pass.clear();
    dos_set_interrupt_vector(kRecordManagerInterrupt, engine, record_manager_interrupt);
}

} // namespace
