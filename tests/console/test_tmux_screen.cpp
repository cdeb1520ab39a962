// The console seen on a real terminal: the test runs its own program inside a
// private tmux server, where a helper test prints a coloured screen through the
// ANSI interpreter, and reads the pane back with its colours. A second helper
// fills the whole screen, which terminals smaller than it show clipped,
// without wrapping or scrolling, and terminals without colour show plain.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "console/console.h"
#include "platform/platform.h"
#include "support/child_process.h"

namespace {

constexpr const char* kHelperVariable = "CORVANE_TMUX_HELPER";

// The full screen of FillsTheWholeScreen: row r reads "row RR" and dots up to
// a '|' in the last column; rows 0 and 2 have a lit background.
std::string full_screen_row(int row) {
    char start[16];
    std::snprintf(start, sizeof start, "row %02d", row);
    std::string text = start;
    text.resize(kScreenColumns - 1, '.');
    return text + "|";
}
uint8_t full_screen_attribute(int row) {
    return row == 0 ? 0x1E : row == 2 ? 0x4F : 0x07; // yellow on blue, white on red, grey
}

// Runs inside tmux only: prints the screen, then stays long enough to be read.
TEST(TmuxHelper, PrintsAColouredScreen) {
    if (std::getenv(kHelperVariable) == nullptr) GTEST_SKIP() << "runs only inside the tmux test";
    screen_set_ansi(1);
    screen_printf("\x1B[2J\x1B[1;31;44mRED ON BLUE\x1B[0m\x1B[5;10Hplain at 10,5 \x1B[32mgreen\x1B[0m");
    std::this_thread::sleep_for(std::chrono::seconds(8));
}

// Runs inside tmux only: every cell of video memory written, the cursor at
// the bottom right, then stays long enough to be read.
TEST(TmuxHelper, FillsTheWholeScreen) {
    if (std::getenv(kHelperVariable) == nullptr) GTEST_SKIP() << "runs only inside the tmux test";
    std::span<Cell> cells = video_memory(kColourSegment);
    for (int row = 0; row < kScreenRows; ++row) {
        std::string text = full_screen_row(row);
        for (int column = 0; column < kScreenColumns; ++column)
            cells[row * kScreenColumns + column] =
                Cell{static_cast<uint8_t>(text[column]), full_screen_attribute(row)};
    }
    bios_set_cursor(CursorPosition{kScreenColumns - 1, kScreenRows - 1});
    std::this_thread::sleep_for(std::chrono::seconds(8));
}

// Kills the private tmux server however the test ends, and removes its socket.
struct TmuxServer {
    std::string socket; // a path in the temporary directory
    std::string tmux() const { return "tmux -f /dev/null -S '" + socket + "' "; }
    ~TmuxServer() {
        support::run_shell(tmux() + "kill-server");
        std::remove(socket.c_str());
    }
};

// The pane's lines with their escape sequences, and the same lines as text.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string strip_escapes(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1B' && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
            continue;
        }
        out += line[i];
    }
    return out;
}

// SGR parameters that appear in `line` before byte `end`.
std::set<int> sgr_before(const std::string& line, std::size_t end) {
    std::set<int> numbers;
    for (std::size_t i = 0; i + 1 < end; ++i) {
        if (line[i] != '\x1B' || line[i + 1] != '[') continue;
        std::size_t close = line.find('m', i);
        if (close == std::string::npos || close > end) continue;
        std::stringstream parameters(line.substr(i + 2, close - i - 2));
        for (std::string number; std::getline(parameters, number, ';');) {
            if (!number.empty()) numbers.insert(std::atoi(number.c_str()));
        }
    }
    return numbers;
}

TEST(TmuxScreen, AnsiColouredTextReachesTheTerminal) {
    if (support::run_shell("command -v tmux").status != 0) GTEST_SKIP() << "tmux is not installed";
    TmuxServer server{(std::filesystem::temp_directory_path() /
                       ("corvane-console-" + std::to_string(::getpid())))
                          .string()};
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command = server.tmux() + "new-session -d -s screen -x 80 -y 25 \"env -u DOS_DISPLAY -u NO_COLOR " +
                          kHelperVariable + "=1 '" + self + "' --gtest_filter=TmuxHelper.PrintsAColouredScreen\"";
    if (support::run_shell(command).status != 0) GTEST_SKIP() << "tmux could not start a session";

    std::string pane;
    for (int attempt = 0; attempt < 200; ++attempt) {
        pane = support::run_shell(server.tmux() + "capture-pane -e -p -t screen").out;
        if (pane.find("green") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<std::string> lines = split_lines(pane);
    ASSERT_GT(lines.size(), 4u) << pane;

    std::string first = strip_escapes(lines[0]);
    EXPECT_EQ(first.substr(0, 11), "RED ON BLUE") << pane;
    std::size_t at = lines[0].find("RED ON BLUE");
    ASSERT_NE(at, std::string::npos);
    std::set<int> colours = sgr_before(lines[0], at);
    EXPECT_TRUE(colours.count(91) || (colours.count(1) && colours.count(31))) << "bright red: " << lines[0];
    EXPECT_TRUE(colours.count(44)) << "blue background: " << lines[0];

    std::string fifth = strip_escapes(lines[4]);
    EXPECT_EQ(fifth.substr(0, 9), std::string(9, ' ')) << pane;
    EXPECT_EQ(fifth.substr(9, 19), "plain at 10,5 green") << pane;
    std::size_t green = lines[4].find("green");
    ASSERT_NE(green, std::string::npos);
    std::set<int> green_colours = sgr_before(lines[4], green);
    EXPECT_TRUE(green_colours.count(32)) << lines[4];
}

// The SGR parameters anywhere in `line` that choose a colour.
std::set<int> colour_parameters(const std::string& line) {
    std::set<int> colours;
    for (int number : sgr_before(line, line.size())) {
        bool colour = (number >= 30 && number <= 49) || (number >= 90 && number <= 107);
        if (colour && number != 39 && number != 49) colours.insert(number);
    }
    return colours;
}

// The full screen on terminals of each size and colour setting: the rows and
// columns that fit, each pane line one screen row cut at the pane's width,
// nothing scrolled into the pane's history; colour only where it is allowed.
TEST(TmuxScreen, TheScreenFitsTheTerminalAndItsColourSetting) {
    if (support::run_shell("command -v tmux").status != 0) GTEST_SKIP() << "tmux is not installed";
    struct Row {
        int columns, rows;
        const char* settings; // for env, before the program
        bool colour;
    };
    // clang-format off
    const Row rows[] = {
        {80, 25, "-u NO_COLOR",          true},
        {60, 15, "-u NO_COLOR",          true},
        {40, 3,  "-u NO_COLOR",          true},
        {80, 25, "-u NO_COLOR TERM=dumb", false},
        {80, 25, "NO_COLOR=1",           false},
        {60, 15, "NO_COLOR=",            false},
    };
    // clang-format on
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.columns << "x" << row.rows << " " << row.settings);
        TmuxServer server{(std::filesystem::temp_directory_path() /
                           ("corvane-fit-" + std::to_string(::getpid())))
                              .string()};
        std::string command = server.tmux() + "new-session -d -s screen -x " + std::to_string(row.columns) +
                              " -y " + std::to_string(row.rows) + " \"env -u DOS_DISPLAY " + row.settings + " " +
                              kHelperVariable + "=1 '" + self +
                              "' --gtest_filter=TmuxHelper.FillsTheWholeScreen >/dev/null 2>&1\"";
        if (support::run_shell(command).status != 0) GTEST_SKIP() << "tmux could not start a session";
        // The helper's own output goes elsewhere, so the pane holds what the
        // display drew alone; it is read once the cursor is at the bottom
        // right: the frame is drawn.
        const std::string corner = std::to_string(row.columns - 1) + " " + std::to_string(row.rows - 1) + "\n";
        std::string pane;
        for (int attempt = 0; attempt < 200; ++attempt) {
            pane = support::run_shell(server.tmux() + "capture-pane -e -p -t screen").out;
            if (pane.find("row 00") != std::string::npos &&
                support::run_shell(server.tmux() + "display-message -p -t screen '#{cursor_x} #{cursor_y}'").out ==
                    corner)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(support::run_shell(server.tmux() + "display-message -p -t screen '#{history_size}'").out, "0\n")
            << "the terminal scrolled";
        std::vector<std::string> lines = split_lines(pane);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(row.rows)) << pane;
        for (int line = 0; line < row.rows; ++line) {
            std::string text = strip_escapes(lines[line]);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            EXPECT_EQ(text, full_screen_row(line).substr(0, static_cast<std::size_t>(row.columns))) << pane;
        }
        std::set<int> colours = colour_parameters(pane);
        if (row.colour) {
            EXPECT_TRUE(colours.count(44) && colours.count(41)) << "blue and red backgrounds: " << pane;
        } else {
            EXPECT_TRUE(colours.empty()) << "colour sent: " << pane;
            // The lit bars stay visible in reverse video.
            EXPECT_TRUE(sgr_before(lines[0], lines[0].size()).count(7)) << lines[0];
            if (row.rows > 2) {
                EXPECT_FALSE(sgr_before(lines[1], lines[1].size()).count(7)) << lines[1];
            }
        }
    }
}

} // namespace
