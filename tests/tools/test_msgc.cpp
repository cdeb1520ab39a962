// The message compiler as a program: the exact bytes it writes for small
// sources (with and without a length table), and its errors with line numbers
// for bad sources and command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "msg/msg_test_support.h"
#include "support/child_process.h"

using msg_test::put16;
using msg_test::put32;
using msg_test::read_file;
using msg_test::run_msgc;
using msg_test::trailer;
using msg_test::write_file;

namespace {

class MsgcTest : public msg_test::TempDirTest {};

std::string zero_ended(const std::string& text) { return text + std::string(1, '\0'); }

TEST_F(MsgcTest, WritesTheLayoutForSeveralLanguages) {
    ASSERT_EQ(run_msgc("# two columns\n"
                       "languages: EN, FR\n"
                       "\n"
                       "message 0\n"
                       "  EN: A\\tb\n"
                       "fr:  c\\x41\n"
                       "message 2\n"
                       "FR: z # not a comment\n",
                       "OUT.BIN"),
              0);
    std::string expected = zero_ended("EN") + zero_ended("FR");                // names at 0
    for (uint32_t entry : {34u, 42u, 43u, 62u}) put32(expected, entry);        // pointers at 6
    for (uint32_t length : {4u, 4u, 1u, 0u, 1u, 18u}) put16(expected, length); // lengths at 22
    expected += zero_ended("A\tb") + zero_ended(" cA");                        // message 0 at 34
    expected += zero_ended("");                                                // message 1: a gap
    expected += zero_ended("") + zero_ended("z # not a comment");              // message 2: no EN text
    expected += trailer(0, 22, 6, 2, 3);
    EXPECT_EQ(read_file("OUT.BIN"), expected);
}

TEST_F(MsgcTest, WritesNoLengthTableForOneLanguage) {
    ASSERT_EQ(run_msgc("languages: X\r\nmessage 1\r\nX: hi\\\\ \\n\r\n", "ONE.BIN"), 0);
    std::string expected = zero_ended("X");
    for (uint32_t entry : {14u, 15u, 21u}) put32(expected, entry);
    expected += zero_ended("") + zero_ended("hi\\ \n");
    expected += trailer(0, 0, 2, 1, 2);
    EXPECT_EQ(read_file("ONE.BIN"), expected);
}

TEST_F(MsgcTest, LeadingZerosInAMessageNumberAreAllowed) {
    ASSERT_EQ(run_msgc("languages: X\nmessage 1\nX: hi\n", "PLAIN.BIN"), 0);
    ASSERT_EQ(run_msgc("languages: X\nmessage 0000001\nX: hi\n", "ZEROS.BIN"), 0);
    EXPECT_EQ(read_file("ZEROS.BIN"), read_file("PLAIN.BIN"));
}

TEST_F(MsgcTest, BadSourcesAreReportedWithTheirLine) {
    struct Row {
        const char* source;
        const char* error;
    };
    // clang-format off
    const Row rows[] = {
        {"message 0\nX: a\n", "source.msg:1: a message before the \"languages:\" line"},
        {"languages: A\nmessage 0\nB: x\n", "source.msg:3: language not declared: B"},
        {"languages: A\nmessage x\n", "source.msg:2: message number is not a decimal number: x"},
        {"languages: A\nmessage 0\nmessage 0\n", "source.msg:3: message defined twice: 0"},
        {"languages: A\nmessage 0\nA: \\q\n", "source.msg:3: unknown escape \\q"},
        {"languages: A\nmessage 0\nA: \\x4\n", "source.msg:3: \\x needs two hexadecimal digits"},
        {"languages: A\nmessage 0\nA: a\\x00\n", "source.msg:3: a text cannot hold a zero byte"},
        {"languages: A\nmessage 0\nA: a\\\n", "source.msg:3: a backslash ends the line"},
        {"languages: SIXTEENCHARACTERS\n", "source.msg:1: language name longer than 15 characters"},
        {"languages: A a\n", "source.msg:1: language named twice: a"},
        {"languages: A\nlanguages: B\n", "source.msg:2: a second \"languages:\" line"},
        {"languages:\n", "source.msg:1: \"languages:\" names no language"},
        {"languages: A\nA: x\n", "source.msg:2: a text before the first \"message N\" line"},
        {"languages: A\nmessage 0\nA: x\nA: y\n", "source.msg:4: second text in one language: A"},
        {"languages: A\nmessage 16382\n", "source.msg:2: message number above 16381"},
        {"languages: A\nmessage 00000016382\n", "source.msg:2: message number above 16381"},
        {"languages: A\nmessage 0\njust words\n", "source.msg:3: expected \"message N\" or \"NAME: text\""},
        {"# nothing\n", "source.msg: no \"languages:\" line"},
        {"languages: A B C\nmessage 10922\n", "L x M must stay below 32768"},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::filesystem::remove("BAD.BIN");
        std::string errors;
        EXPECT_EQ(run_msgc(row.source, "BAD.BIN", &errors), 1) << row.source;
        EXPECT_NE(errors.find(row.error), std::string::npos) << row.source << "\n"
                                                             << errors;
        EXPECT_FALSE(std::filesystem::exists("BAD.BIN")) << row.source;
    }
}

TEST_F(MsgcTest, CommandLineAndOutputFailures) {
    const std::string msgc = std::string(CORVANE_BIN_DIR) + "/msgc";
    EXPECT_EQ(support::run_child(msgc, {"only-one-argument"}).status, 2);
    std::string errors;
    EXPECT_EQ(run_msgc("languages: A\n", "no/such/dir/OUT.BIN", &errors), 1);
    EXPECT_NE(errors.find("cannot create the output"), std::string::npos) << errors;
    EXPECT_EQ(support::run_child(msgc, {"missing.msg", "OUT.BIN"}).status, 1);
}

// The GNU conventions: --help and --version on standard output with status
// 0 wherever they stand, "--" ending the options, "-" for standard input and
// output, and every failed open, read or write told with the system's reason.
TEST_F(MsgcTest, CommandLineFollowsTheGnuConventions) {
    const std::string msgc = std::string(CORVANE_BIN_DIR) + "/msgc";
    const std::string source = "languages: A\nmessage 0\nA: hi\n";
    write_file("source.msg", source);
    write_file("--odd.msg", source);
    ASSERT_EQ(support::run_child(msgc, {"source.msg", "PLAIN.BIN"}).status, 0);
    const std::string image = read_file("PLAIN.BIN");
    support::ChildRun help = support::run_child(msgc, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: msgc [OPTION]... SOURCE OUTPUT\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\nExit status:\n  0 "), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    support::ChildRun version = support::run_child(msgc, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("msgc (Corvane Utilities) 1.", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
    EXPECT_EQ(version.err, "");
    struct Row {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    const std::string usage = help.out;
    // clang-format off
    const Row rows[] = {
        {{"-h"}, "", 0, usage, ""},
        {{"--he"}, "", 0, usage, ""},
        {{"source.msg", "OUT.BIN", "--help"}, "", 0, usage, ""},
        {{"--x", "source.msg", "OUT.BIN"}, "", 2, "", "msgc: unknown option '--x'\n" + usage},
        {{"source.msg"}, "", 2, "", "msgc: expected a source and an output\n" + usage},
        {{}, "", 2, "", "msgc: expected a source and an output\n" + usage},
        {{"-", "-"}, source, 0, image, ""},
        {{"source.msg", "-"}, "", 0, image, ""},
        {{"--", "--odd.msg", "-"}, "", 0, image, ""},
        {{"-", "-"}, "languages: A\nmessage 0\nA: \\q\n", 1, "", "msgc: standard input:3: unknown escape \\q\n"},
        {{"missing.msg", "OUT.BIN"}, "", 1, "", "msgc: missing.msg: cannot open the source: No such file or directory\n"},
        {{"source.msg", "no/such/dir/OUT.BIN"}, "", 1, "", "msgc: no/such/dir/OUT.BIN: cannot create the output: No such file or directory\n"},
        {{"source.msg", "/dev/full"}, "", 1, "", "msgc: /dev/full: cannot write the output: No space left on device\n"},
        {{".", "OUT.BIN"}, "", 1, "", "msgc: .: cannot read the source: Is a directory\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string what;
        for (const std::string& arg : row.args) what += " " + arg;
        support::ChildOptions options;
        options.input = row.input;
        support::ChildRun run = support::run_child(msgc, row.args, options);
        EXPECT_EQ(run.status, row.status) << what << "\n"
                                          << run.err;
        EXPECT_EQ(run.out, row.out) << what;
        EXPECT_EQ(run.err, row.err) << what;
    }
    EXPECT_FALSE(std::filesystem::exists("OUT.BIN"));
    EXPECT_FALSE(std::filesystem::exists("-"));
}

} // namespace
