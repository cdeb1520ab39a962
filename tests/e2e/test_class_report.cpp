// The -CR command end to end: the report's exact bytes (title, headings,
// fixed columns, CR LF lines), long ids that push the line, extreme figures,
// negative days, the path used as typed and records longer than 338 bytes.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

const std::string kId30 = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
const std::string kId31 = "abcdefghijklmnopqrstuvwxyz01234"; // 31 characters

const std::string kUsers =
    "SYSOP,SYSOP,30,100,200,50\n"
    "alice,demo,5,10,20,0\n" +
    kId30 + ",demo,-3,-2147483648,2147483647,-1\n" +
    "bob,Regular,0,1,2,3\n" +
    kId31 + ",DEMO,32767,0,-2147483648,123456789\n" +
    "dave,Demo,-32768,-5,0,7\n";

const std::string kHeading =
    "\n"
    "                                                                         Credits"
    "                                Days\n"
    "User ID                                       Available                 Total Ever"
    "                Total Paid    Left\n"
    "----------------------------------------------------------------------------------"
    "----------------------------------\n";

// The member lines of class demo, written out column for column.
const std::string kDemoLines =
    // alice: id padded to 30, figures right-aligned in 25, days in 6.
    "alice                                                 10                        20"
    "                         0       5\n"
    // 30 characters fill the id column exactly.
    "abcdefghijklmnopqrstuvwxyz0123               -2147483648                2147483647"
    "                        -1      -3\n"
    // 31 characters push every later column one place right.
    "abcdefghijklmnopqrstuvwxyz01234                         0               -2147483648"
    "                 123456789   32767\n"
    "dave                                                  -5                         0"
    "                         7  -32768\n";

std::string report(const std::string& cls, const std::string& lines) {
    return dos_text("Report on Class: " + cls + "\n" + kHeading + lines);
}

TEST(ClassReport, FixedColumnsForEveryMemberInFileOrder) {
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, kUsers));
    RunResult run = run_plova(scratch, {"-CR", "demo", "demo.rpt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(rows_from(run, 2), (std::vector<std::string>{
                                     "", "Creating Class report for users in class demo"}));
    EXPECT_EQ(scratch.file("demo.rpt"), report("demo", kDemoLines));
    EXPECT_EQ(scratch.listing(), (std::vector<std::string>{"bbsusr.dat", "demo.rpt"}));
}

TEST(ClassReport, LinesAre116CharactersWhenTheIdFits) {
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, kUsers));
    run_plova(scratch, {"-CR", "demo", "demo.rpt"});
    std::string text = scratch.file("demo.rpt");
    std::vector<size_t> lengths;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        lengths.push_back(end - start);
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{21, 0, 116, 116, 116, 116, 116, 117, 116}));
}

TEST(ClassReport, ClassAsTypedInTheTitleAndOnlyHeadingsWithoutMembers) {
    struct Case {
        std::string cls;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"Visitor", ""},
        {"REGULAR",
         "bob                                                    1                         2"
         "                         3       0\n"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        ASSERT_TRUE(make_user_file(scratch, kUsers));
        run_plova(scratch, {"-CR", c.cls, "r"});
        SCOPED_TRACE(c.cls);
        EXPECT_EQ(scratch.file("r"), report(c.cls, c.lines));
    }
}

TEST(ClassReport, RecordsLongerThan338BytesReadAsTheirFirst338) {
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, kUsers, 400));
    RunResult run = run_plova(scratch, {"-CR", "demo", "demo.rpt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(scratch.file("demo.rpt"), report("demo", kDemoLines));
    EXPECT_FALSE(scratch.exists("CATASTRO.TXT"));
}

TEST(ClassReport, PathIsTheWholeFileNameAsTyped) {
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, kUsers));
    std::filesystem::path drive = scratch.root() / "c";
    std::filesystem::create_directories(drive / "bbsv6" / "main");
    run_plova(scratch, {"-CR", "demo", "c:\\bbsv6\\main\\demo.rpt"},
              {{"DOS_DRIVE_C", drive.string()}});
    EXPECT_EQ(read_file(drive / "bbsv6" / "main" / "demo.rpt"), report("demo", kDemoLines));
}

TEST(ClassReport, ExistingReportIsEmptiedFirst) {
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, kUsers));
    write_file(scratch.work() / "r", std::string(5000, 'x'));
    run_plova(scratch, {"-CR", "Visitor", "r"});
    EXPECT_EQ(scratch.file("r"), report("Visitor", ""));
}

} // namespace
