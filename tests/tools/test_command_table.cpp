// userfile's command line is made from its command table alone: the top
// usage lists every row with its synopsis and summary, each command's --help
// is its row's help, and the number of operands and the option are checked
// as the row says. The built program is run as a child, the table read here.
#include <gtest/gtest.h>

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

// Every usage line of the top help, in the table's order.
std::vector<std::string> usage_lines(const std::string& usage) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string line = usage.substr(start, end - start);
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
        const std::string call = std::string("  ") + row.name + " " + row.synopsis + "  ";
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
            EXPECT_EQ(run.out, row.help) << row.name;
        }
        EXPECT_EQ(std::string(row.help).rfind(std::string("usage: userfile ") + row.name, 0), 0u)
            << row.help;
    }
}

// One operand fewer than the row's least and one more than its most are
// refused with the row's help and status 2; the least and the most pass the
// check (their own failures, e.g. a missing file, are not usage errors).
TEST_F(CommandTableTest, OperandCountsAreCheckedAsEachRowSays) {
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        const Command& row = kCommands[c];
        const std::string refusal = "userfile: wrong number of arguments\n" + std::string(row.help);
        for (std::size_t count : {row.least - 1, row.most + 1, row.least, row.most}) {
            std::vector<std::string> args = {row.name};
            for (std::size_t i = 0; i < count; ++i) args.push_back("missing" + std::to_string(i));
            support::ChildRun run = userfile(args);
            bool refused = count < row.least || count > row.most;
            if (refused) {
                EXPECT_EQ(run.status, 2) << row.name << " with " << count;
                EXPECT_EQ(run.err, refusal) << row.name << " with " << count;
            } else {
                EXPECT_NE(run.status, 2) << row.name << " with " << count << "\n" << run.err;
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
            EXPECT_EQ(run.err, "userfile: unknown option '--record-length'\n" + std::string(row.help))
                << row.name;
            continue;
        }
        const CommandOption& option = *row.option;
        for (long value : {option.low - 1, option.high + 1}) {
            support::ChildRun out_of_range =
                userfile({row.name, "x.dat", option.name, std::to_string(value)});
            EXPECT_EQ(out_of_range.status, 2) << row.name << " " << value;
            EXPECT_EQ(out_of_range.err,
                      "userfile: " + std::string(option.refusal) + "\n" + std::string(row.help));
        }
    }
}

} // namespace
