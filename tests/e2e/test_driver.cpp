// plova's command driver as a user meets it: the banner, the usage reminder,
// the help screen, the switches and their argument counts, the exit status,
// what both commands share (records longer than 338 bytes, drive-letter
// paths), and the fatal ends at start-up (no user file, a foreign file, no
// record manager) that come before any argument is looked at.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

const std::vector<std::string> kBanner = {
    "Corvane Utilities v1.0",
    "Copyright (c) Corvane Software. User class lists and reports.",
};

const std::string kUsers =
    "SYSOP,SYSOP,30,100,200,50\n"
    "alice,demo,5,10,20,0\n"
    "bob,Regular,0,1,2,3\n";

// The help screen from row 2 on: 20 texts, two of them followed by an empty line.
const std::vector<std::string> kHelpRows = {
    "Distribution List Syntax",
    "PLOVA -DL demo SYSOP 0 c:\\bbsv6\\main\\demo",
    "       |    |    |   |    |__File path and name, NO EXTENSION",
    "       |    |    |   |",
    "       |    |    |   |__Credit charge when list is accessed",
    "       |    |    |",
    "       |    |    |___Key required to access list from EMail",
    "       |    |",
    "       |    |______Class to search for",
    "       |",
    "       |_________Switch telling program to create distribution list",
    "",
    "For distribution lists, the bbs requires a DIS Extension and the program",
    "will add this to the file name before creating it.",
    "",
    "Class Report syntax",
    "PLOVA -CR demo c:\\bbsv6\\main\\demo.rpt",
    "       |    |    |__File path and name",
    "       |    |",
    "       |    |______Class to search for",
    "       |",
    "       |_________Switch telling program to create Class report",
};

TEST(Driver, NoArgumentsShowsTheReminderAndLogsNothing) {
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, kUsers));
    RunResult run = run_plova(scratch, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(banner_rows(run), kBanner);
    EXPECT_EQ(rows_from(run, 2),
              (std::vector<std::string>{"Wrong number of arguments! Commands not recognized!",
                                        "Use -? as first command argument for help screen"}));
    EXPECT_EQ(scratch.listing(), std::vector<std::string>{"bbsusr.dat"});
    EXPECT_EQ(run.output, ""); // nothing goes through the standard streams
}

TEST(Driver, HelpScreenRowForRowWhateverFollowsTheSwitch) {
    const std::vector<std::vector<std::string>> cases = {
        {"-?"},
        {"-?", "extra"},
        {"-?", "-DL", "demo", "SYSOP", "0", "out"},
    };
    for (const auto& args : cases) {
        Scratch scratch;
        ASSERT_TRUE(make_user_file(scratch, kUsers));
        RunResult run = run_plova(scratch, args);
        SCOPED_TRACE(args.size());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(banner_rows(run), kBanner);
        EXPECT_EQ(rows_from(run, 2), kHelpRows);
        EXPECT_EQ(scratch.listing(), std::vector<std::string>{"bbsusr.dat"});
    }
}

TEST(Driver, UnknownSwitchesAndWrongCountsShowTheBannerOnly) {
    const std::vector<std::vector<std::string>> cases = {
        {"-X"},
        {"-DLX", "demo", "SYSOP", "0", "out"},
        {"-CRX", "demo", "out"},
        {"-DL", "demo", "SYSOP", "0"},
        {"-DL", "demo", "SYSOP", "0", "out", "more"},
        {"-CR", "demo"},
        {"-CR", "demo", "out", "more"},
        {"-?x"},
        {"DL", "demo", "SYSOP", "0", "out"},
    };
    for (const auto& args : cases) {
        Scratch scratch;
        ASSERT_TRUE(make_user_file(scratch, kUsers));
        RunResult run = run_plova(scratch, args);
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size() - 1));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(banner_rows(run), kBanner);
        EXPECT_EQ(rows_from(run, 2), std::vector<std::string>{});
        EXPECT_EQ(scratch.listing(), std::vector<std::string>{"bbsusr.dat"});
    }
}

TEST(Driver, SwitchesMatchWithoutRegardToCase) {
    struct Case {
        std::vector<std::string> args;
        std::string written;
        std::string progress;
    };
    const std::vector<Case> cases = {
        {{"-dl", "demo", "SYSOP", "0", "out"}, "out.DIS", "Creating Distribution file from users in class demo"},
        {{"-Dl", "demo", "SYSOP", "0", "out"}, "out.DIS", "Creating Distribution file from users in class demo"},
        {{"-cr", "demo", "out.rpt"}, "out.rpt", "Creating Class report for users in class demo"},
        {{"-Cr", "demo", "out.rpt"}, "out.rpt", "Creating Class report for users in class demo"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        ASSERT_TRUE(make_user_file(scratch, kUsers));
        RunResult run = run_plova(scratch, c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(run.status, 1); // a complete export ends with 1 too
        EXPECT_EQ(rows_from(run, 2), (std::vector<std::string>{"", c.progress}));
        EXPECT_EQ(scratch.listing(), (std::vector<std::string>{"bbsusr.dat", c.written}));
        EXPECT_NE(scratch.file(c.written).find("\r\nalice"), std::string::npos)
            << scratch.file(c.written);
    }
}

TEST(Driver, UserFileCopiedFromADosDiskIsFoundByItsUpperCaseName) {
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, kUsers, 0, "BBSUSR.DAT"));
    RunResult run = run_plova(scratch, {"-DL", "demo", "k", "0", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(scratch.file("out.DIS"), dos_text("key required=K\ncharge=0\n\nalice\n"));
}

// Users with every figure set, two of them in class sysop (one with an id
// longer than its column), and what each command makes of that class.
const std::string kSysopUsers =
    "SYSOP,SYSOP,30,100,200,50\n"
    "abcdefghijklmnopqrstuvwxyz01234,sysop,-32768,-2147483648,2147483647,-1\n"
    "bob,Regular,0,1,2,3\n";
const std::string kSysopList =
    dos_text("key required=K\ncharge=0\n\nSYSOP\nabcdefghijklmnopqrstuvwxyz01234\n");
const std::string kSysopReport = class_report(
    "sysop",
    "SYSOP                                                100                       200"
    "                        50      30\n"
    "abcdefghijklmnopqrstuvwxyz01234               -2147483648                214748364"
    "7                        -1  -32768\n");

// One command on class sysop: its arguments, the file it writes (relative to
// the folder it runs in) and that file's bytes.
struct SysopCommand {
    std::vector<std::string> args;
    std::string written;
    std::string contents;
};

TEST(Driver, RecordsLongerThan338BytesReadAsTheirFirst338ByBothCommands) {
    // clang-format off
    const SysopCommand commands[] = {
        {{"-DL", "sysop", "k", "0", "out"}, "out.DIS", kSysopList},
        {{"-CR", "sysop", "out.rpt"}, "out.rpt", kSysopReport},
    };
    // clang-format on
    for (int record_length : {339, 400, 4088}) {
        for (const SysopCommand& c : commands) {
            SCOPED_TRACE(c.args[0] + " on records of " + std::to_string(record_length));
            Scratch scratch;
            ASSERT_TRUE(make_user_file(scratch, kSysopUsers, record_length));
            RunResult run = run_plova(scratch, c.args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(scratch.file(c.written), c.contents);
            EXPECT_EQ(scratch.listing(), (std::vector<std::string>{"bbsusr.dat", c.written}));
        }
    }
}

// A drive letter's path lands where DOS_DRIVE_C maps it; the report's path is
// the whole file name, the list's gets ".DIS".
TEST(Driver, DriveLetterPathsOfBothCommandsGoWhereTheDriveIsMapped) {
    // clang-format off
    const SysopCommand commands[] = {
        {{"-DL", "sysop", "k", "0", "c:\\bbsv6\\main\\demo"}, "demo.DIS", kSysopList},
        {{"-CR", "sysop", "c:\\bbsv6\\main\\demo.rpt"}, "demo.rpt", kSysopReport},
    };
    // clang-format on
    for (const SysopCommand& c : commands) {
        SCOPED_TRACE(c.args[0]);
        Scratch scratch;
        ASSERT_TRUE(make_user_file(scratch, kSysopUsers));
        std::filesystem::path drive = scratch.root() / "c";
        std::filesystem::create_directories(drive / "bbsv6" / "main");
        RunResult run = run_plova(scratch, c.args, {{"DOS_DRIVE_C", drive.string()}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(drive / "bbsv6" / "main" / c.written), c.contents);
        EXPECT_EQ(scratch.listing(), std::vector<std::string>{"bbsusr.dat"});
    }
}

// How the user file or the record manager can be wrong before any command.
enum class StartFault { no_user_file,
                        foreign_file,
                        manager_absent };

TEST(Driver, StartUpFaultsEndInTheCatastropheBoxWithStatus90) {
    struct Case {
        StartFault fault;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string absent = "Run BTRIEVE /P:2048 first, before running this program!";
    const std::vector<Case> cases = {
        {StartFault::no_user_file, {"-?"}, "BTRIEVE OPEN ERROR 12 ON FILE \"bbsusr.dat\""},
        {StartFault::no_user_file, {}, "BTRIEVE OPEN ERROR 12 ON FILE \"bbsusr.dat\""},
        {StartFault::foreign_file, {"-?"}, "BTRIEVE OPEN ERROR 30 ON FILE \"bbsusr.dat\""},
        {StartFault::foreign_file, {"-CR", "demo", "out.rpt"}, "BTRIEVE OPEN ERROR 30 ON FILE \"bbsusr.dat\""},
        {StartFault::manager_absent, {"-?"}, absent},
        {StartFault::manager_absent, {}, absent},
        {StartFault::manager_absent, {"-DL", "demo", "SYSOP", "0", "out"}, absent},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        std::map<std::string, std::string> env;
        std::vector<std::string> before;
        switch (c.fault) {
        case StartFault::no_user_file: break;
        case StartFault::foreign_file:
            write_file(scratch.work() / "bbsusr.dat", "not a record manager file, just text\r\n");
            before = {"bbsusr.dat"};
            break;
        case StartFault::manager_absent:
            ASSERT_TRUE(make_user_file(scratch, kUsers));
            env["DOS_RECORD_MANAGER"] = "off";
            before = {"bbsusr.dat"};
            break;
        }
        RunResult run = run_plova(scratch, c.args, env);
        SCOPED_TRACE(c.message + " for " + std::to_string(c.args.size()) + " arguments");
        EXPECT_EQ(run.status, 90);
        ASSERT_EQ(run.screen.size(), 25u);
        EXPECT_EQ(banner_rows(run), kBanner);
        EXPECT_EQ(run.screen[2], ""); // no help, no reminder, no progress line
        EXPECT_NE(run.screen[10].find(kClockStamp), std::string::npos) << run.screen[10];
        EXPECT_NE(run.screen[11].find(c.message), std::string::npos) << run.screen[11];
        EXPECT_NE(run.screen[14].find("Unexpected exit, no recovery method supplied..."),
                  std::string::npos)
            << run.screen[14];
        EXPECT_EQ(scratch.file("CATASTRO.TXT"), dos_text(kClockStamp + " " + c.message + "\n"));
        std::vector<std::string> after = before;
        after.push_back("CATASTRO.TXT");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(scratch.listing(), after); // no error log, no output file
    }
}

// --help and --version alone, in lower case, are a Linux user's: answered on
// standard output with status 0 before the banner, the record manager or the
// user file (none of them is needed). Any other spelling, or either with more
// arguments, is an unrecognised DOS switch as before: the banner only, status 1.
TEST(Driver, HelpAndVersionAloneAnswerOnStandardOutputAndEverythingElseStaysDos) {
    for (const char* option : {"--help", "--version"}) {
        for (bool manager : {true, false}) {
            Scratch scratch; // no user file at all
            std::map<std::string, std::string> env;
            if (!manager) env["DOS_RECORD_MANAGER"] = "off";
            RunResult run = run_plova(scratch, {option}, env);
            SCOPED_TRACE(std::string(option) + (manager ? "" : " without a record manager"));
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.screen, std::vector<std::string>{}); // the screen never started
            EXPECT_EQ(scratch.listing(), std::vector<std::string>{});
            if (std::string(option) == "--help") {
                EXPECT_EQ(run.output.rfind("usage: plova -DL CLASS KEY CHARGE PATH\n", 0), 0u)
                    << run.output;
                EXPECT_NE(run.output.find("\nExit status:\n"), std::string::npos) << run.output;
            } else {
                EXPECT_EQ(run.output.rfind("plova (Corvane Utilities) 1.", 0), 0u) << run.output;
                EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
            }
        }
    }
    const std::vector<std::vector<std::string>> dos_lines = {
        {"--HELP"},
        {"--Help"},
        {"--VERSION"},
        {"--help", "extra"},
        {"--version", "-?"},
        {"--hel"},
        {"--vers"},
        {"-help"},
        {"-h"},
    };
    for (const auto& args : dos_lines) {
        Scratch scratch;
        ASSERT_TRUE(make_user_file(scratch, kUsers));
        RunResult run = run_plova(scratch, args);
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size() - 1));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(banner_rows(run), kBanner);
        EXPECT_EQ(rows_from(run, 2), std::vector<std::string>{});
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(scratch.listing(), std::vector<std::string>{"bbsusr.dat"});
    }
}

} // namespace
