// userfile's command line is made from its command table alone: the top
// usage lists every row with its synopsis and summary, each command's --help
// is its row's help, and the number of operands and the option are checked
// as the row says. The built program is run as a child, the table read here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "tools/userfile/command_table.h"

namespace {

class CommandTableTest : public ::testing::Test {
protected:
    support::ChildRun userfile(const std::vector<std::string>& args) {
        support::ChildOptions options;
        options.folder = folder_.path();
        return support::run_child(std::string(CORVANE_BIN_DIR) + "/userfile", args, options);
    }

    support::TempFolder folder_;
};

// Every usage line of the top help (up to its first empty line), in the
// table's order.
std::vector<std::string> usage_lines(const std::string& usage) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string line = usage.substr(start, end - start);
        if (line.empty()) break;
        if (line.rfind("  ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

TEST_F(CommandTableTest, TopHelpListsEveryRowWithItsSynopsisAndSummary) {
    support::ChildRun help = userfile({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage_text());
    EXPECT_EQ(help.out.rfind("usage: userfile COMMAND FILE [...]\n", 0), 0u) << help.out;
    std::vector<std::string> lines = usage_lines(help.out);
    ASSERT_EQ(lines.size(), kCommandCount) << help.out;
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        const Command& row = kCommands[c];
        const std::string call = "  " + command_synopsis(row) + "  ";
        EXPECT_EQ(lines[c].rfind(call, 0), 0u) << lines[c];
        const std::string summary = row.summary;
        ASSERT_GE(lines[c].size(), summary.size());
        EXPECT_EQ(lines[c].substr(lines[c].size() - summary.size()), summary) << lines[c];
    }
    // With no command the same usage goes to standard error, status 2.
    support::ChildRun bare = userfile({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err, usage_text());
    EXPECT_EQ(bare.out, "");
}

TEST_F(CommandTableTest, EachCommandsHelpIsItsRowsHelp) {
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        const Command& row = kCommands[c];
        for (const char* flag : {"--help", "-h"}) {
            support::ChildRun run = userfile({row.name, "x", flag});
            EXPECT_EQ(run.status, 0) << row.name;
            EXPECT_EQ(run.out, command_help(row)) << row.name;
        }
        const std::string help = command_help(row);
        EXPECT_EQ(help.rfind("usage: userfile " + command_synopsis(row) + "\n" + row.help, 0), 0u)
            << help;
        if (row.option != nullptr) {
            const std::string line =
                std::string("\n      ") + row.option->name + "=" + row.option->value + " ";
            std::size_t at = help.find(line);
            ASSERT_NE(at, std::string::npos) << help;
            EXPECT_EQ(help.substr(at, help.find('\n', at + 1) - at).find(row.option->help),
                      help.substr(at, help.find('\n', at + 1) - at).size() -
                          std::strlen(row.option->help))
                << help;
        }
        EXPECT_NE(help.find("\nExit status:\n" + exit_status_text()), std::string::npos) << help;
    }
}

// One operand fewer than the row's least and one more than its most are
// refused with the row's help and status 2; the least and the most pass the
// check (their own failures, e.g. a missing file, are not usage errors).
TEST_F(CommandTableTest, OperandCountsAreCheckedAsEachRowSays) {
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        const Command& row = kCommands[c];
        const std::string refusal = "userfile: wrong number of arguments\n" + command_help(row);
        for (std::size_t count : {row.least - 1, row.most + 1, row.least, row.most}) {
            std::vector<std::string> args = {row.name};
            for (std::size_t i = 0; i < count; ++i) args.push_back("missing" + std::to_string(i));
            support::ChildRun run = userfile(args);
            bool refused = count < row.least || count > row.most;
            if (refused) {
                EXPECT_EQ(run.status, 2) << row.name << " with " << count;
                EXPECT_EQ(run.err, refusal) << row.name << " with " << count;
            } else {
                EXPECT_NE(run.status, 2) << row.name << " with " << count << "\n"
                                         << run.err;
            }
        }
    }
}

// Only a row's own option is taken; its value is checked against the row's
// bounds, anything else starting with -- is an unknown option.
TEST_F(CommandTableTest, OptionsAreTheRowsOwn) {
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        const Command& row = kCommands[c];
        if (row.option == nullptr) {
            support::ChildRun run = userfile({row.name, "missing.dat", "--record-length", "400"});
            EXPECT_EQ(run.status, 2) << row.name;
            EXPECT_EQ(run.err, "userfile: unknown option '--record-length'\n" + command_help(row))
                << row.name;
            continue;
        }
        const CommandOption& option = *row.option;
        for (long value : {option.low - 1, option.high + 1}) {
            support::ChildRun out_of_range =
                userfile({row.name, "x.dat", option.name, std::to_string(value)});
            EXPECT_EQ(out_of_range.status, 2) << row.name << " " << value;
            EXPECT_EQ(out_of_range.err,
                      "userfile: " + std::string(option.refusal) + "\n" + command_help(row));
        }
    }
}

// The GNU conventions, through the table's one option and the common ones:
// NAME=VALUE and NAME VALUE, before or after the operands, a unique
// abbreviation, "--" ending the options, --help and --version on standard
// output with status 0 wherever they stand.
TEST_F(CommandTableTest, CommandLinesFollowTheGnuConventions) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out; // exactly, when `status` is not 0 or it is a help or version
        std::string err; // exactly
    };
    const std::string create_help = command_help(kCommands[0]);
    const std::string list_help = command_help(*std::find_if(
        std::begin(kCommands), std::end(kCommands),
        [](const Command& row) { return std::string(row.name) == "list"; }));
    const std::string backup_help = command_help(*std::find_if(
        std::begin(kCommands), std::end(kCommands),
        [](const Command& row) { return std::string(row.name) == "backup"; }));
    // clang-format off
    const Row rows[] = {
        {{"create", "a.dat", "--record-length=400"}, 0, "", ""},
        {{"create", "--record-length", "401", "b.dat"}, 0, "", ""},
        {{"create", "--record-len=402", "c.dat"}, 0, "", ""},
        {{"create", "--rec", "403", "--", "--d.dat"}, 0, "", ""},
        {{"create", "e.dat", "--record-length="}, 2, "", "userfile: --record-length takes a number from 338 to 4088\n" + create_help},
        {{"create", "e.dat", "--record-length=400x"}, 2, "", "userfile: --record-length takes a number from 338 to 4088\n" + create_help},
        {{"list", "--", "--help"}, 1, "", "userfile: --help: no such file\n"},
        {{"list", "x", "--help=1"}, 2, "", "userfile: option '--help' takes no value\n" + list_help},
        {{"list", "x", "-x"}, 2, "", "userfile: unknown option '-x'\n" + list_help},
        {{"list", "--records", "x"}, 2, "", "userfile: unknown option '--records'\n" + list_help},
        {{"list", "x", "--bogus", "--help"}, 0, list_help, ""},
        {{"list", "--vers", "x"}, 0, version_text(), ""},
        {{"--version"}, 0, version_text(), ""},
        {{"--v"}, 0, version_text(), ""},
        {{"--help"}, 0, usage_text(), ""},
        {{"--he"}, 0, usage_text(), ""},
        {{"-h"}, 0, usage_text(), ""},
        {{"--version=2"}, 2, "", "userfile: option '--version' takes no value\n" + usage_text()},
        {{"--x"}, 2, "", "userfile: unknown option '--x'\n" + usage_text()},
        {{"-"}, 2, "", "userfile: unknown command '-'\n" + usage_text()},
        // A record file cannot be a stream; a CSV or save file can.
        {{"list", "-"}, 2, "", "userfile: FILE cannot be '-': a record file is a file on disk, not a stream\n" + list_help},
        {{"backup", "a.dat", "-"}, 2, "", "userfile: DEST cannot be '-': a record file is a file on disk, not a stream\n" + backup_help},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string what;
        for (const std::string& arg : row.args) what += " " + arg;
        support::ChildRun run = userfile(row.args);
        EXPECT_EQ(run.status, row.status) << what << "\n"
                                          << run.err;
        EXPECT_EQ(run.out, row.out) << what;
        EXPECT_EQ(run.err, row.err) << what;
    }
    for (const char* made : {"a.dat", "b.dat", "c.dat", "--d.dat"}) {
        support::ChildRun stat = userfile({"stat", "--", made});
        EXPECT_EQ(stat.status, 0) << made << "\n"
                                  << stat.err;
        EXPECT_EQ(stat.out.find("record length: 40"), 0u) << made << "\n"
                                                          << stat.out;
    }
    EXPECT_EQ(version_text().rfind("userfile (Corvane Utilities) ", 0), 0u);
}

} // namespace
