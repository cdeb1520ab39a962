// The catastrophe handler: the box cell for cell (colour and monochrome, with
// and without blinking), the text window, the screen lines and the ending with
// status 90, the CATASTRO.TXT record byte for byte, the context line, a log that
// cannot be opened, the recovery point and the reboot request of a second
// catastrophe (status 80).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "box_expectations.h"
#include "console/console.h"
#include "msg/message_context.h"
#include "runtime/catastrophe.h"
#include "runtime/cursor_shape.h"
#include "runtime_test_support.h"
#include "support/child_process.h"

namespace {

using ::testing::ExitedWithCode;

constexpr const char* kUnexpectedExit = "Unexpected exit, no recovery method supplied...";
constexpr const char* kStamp = "05-MAR-97 14:03:22"; // the clock stands at 14:03:23
constexpr uint8_t kText = 0x4F;
constexpr uint8_t kReboot = 0x4E;

class Catastrophe : public TemporaryDirectoryTest {
protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        test_set_clock(1997, 3, 5, 14, 3, 23);
    }
};

// Runs `raise` in a child that records the machine at its exit.
#define EXPECT_CATASTROPHE_EXIT(raise, status) \
    EXPECT_EXIT(                               \
        {                                      \
            fill_screen_before();              \
            record_machine_at_exit();          \
            raise;                             \
        },                                     \
        ExitedWithCode(status), "")

TEST_F(Catastrophe, BoxIsDrawnCellForCellInEveryDisplayMode) {
    struct Row {
        bool colour, blink;
    } rows[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "colour " << row.colour << " blink " << row.blink);
        fill_screen_before();
        screen_set_colour(row.colour ? 1 : 0);
        draw_catastrophe_box(row.blink ? 1 : 0);
        ExitRecord record{};
        for (int i = 0; i < kScreenCells; ++i) record.cells[i] = test_video_memory()[i];
        expect_catastrophe_screen(record, row.colour, row.blink, {}, kScreenBefore);
        // The console now prints into the red field, two columns in, in white on red.
        EXPECT_EQ(screen_column(), 12);
        EXPECT_EQ(screen_row(), 10);
        EXPECT_EQ(screen_attribute(), screen_mono_attribute(kText));
    }
    screen_set_colour(1);
}

TEST_F(Catastrophe, TextWindowIsTheRedFieldWithoutScrolling) {
    draw_catastrophe_box(1);
    screen_printf("%s\n\n\n\n\nLAST", std::string(59 + 3, 'a').c_str());
    EXPECT_EQ(test_row_text(10).substr(12, 59), std::string(59, 'a'));
    EXPECT_EQ(test_row_text(11).substr(12, 3), "aaa");  // wrapped at column 70
    EXPECT_EQ(test_row_text(14).substr(12, 4), "LAST"); // the bottom row is written over
    EXPECT_EQ(test_row_text(9).substr(10, 61), std::string(61, '\xDF'));
    EXPECT_EQ(test_cell(71, 11).character, 0xDB); // the inner frame is untouched
}

TEST_F(Catastrophe, WithoutRecoveryShowsTheReportAndEndsWith90) {
    EXPECT_CATASTROPHE_EXIT(catastrophe("RECORD MANAGER NOT LOADED"), 90);
    ExitRecord record = read_exit_record();
    expect_catastrophe_screen(record, true, true,
                              {{kStamp, kText}, {"RECORD MANAGER NOT LOADED", kText}, {"", kText}, {"", kText}, {kUnexpectedExit, kText}},
                              kScreenBefore);
    EXPECT_EQ(record.cursor, (CursorPosition{0, 23}));
    EXPECT_EQ(record.cursor_start, 6); // the normal cursor shape
    EXPECT_EQ(record.cursor_end, 7);
    EXPECT_EQ(record.bells, 0u);
    EXPECT_EQ(log_text(), std::string(kStamp) + " RECORD MANAGER NOT LOADED\r\n");
}

TEST_F(Catastrophe, MonochromeReportIsBrightWhiteOnBlackAndBlinks) {
    EXPECT_CATASTROPHE_EXIT(
        {
            screen_set_colour(0);
            catastrophe("STATUS %d", 12);
        },
        90);
    screen_set_colour(0);
    uint8_t text = static_cast<uint8_t>(screen_mono_attribute(kText));
    screen_set_colour(1);
    expect_catastrophe_screen(read_exit_record(), false, true,
                              {{kStamp, text}, {"STATUS 12", text}, {"", text}, {"", text}, {kUnexpectedExit, text}},
                              kScreenBefore);
}

TEST_F(Catastrophe, LogRecordTakesTheSameArgumentsAsTheScreen) {
    struct Row {
        std::function<void()> raise;
        const char* screen_line; // row 11
        const char* logged;      // after the stamp and its blank
        // clang-format off
    } rows[] = {
        {[] { catastrophe("UNEXPECTED STATUS %d ON %s", 5, "BBSUSR.DAT"); },
         "UNEXPECTED STATUS 5 ON BBSUSR.DAT", "UNEXPECTED STATUS 5 ON BBSUSR.DAT\r\n"},
        // The log is the C library's formatted output: hexadecimal in lower
        // case there, in upper case on the screen.
        {[] { catastrophe("HANDLE=%d FLAGS=%04x ERRNO=%d", 5, 0x1F, -2); },
         "HANDLE=5 FLAGS=001F ERRNO=-2", "HANDLE=5 FLAGS=001f ERRNO=-2\r\n"},
        {[] { catastrophe("%d/%u/%-4s|%5.2s|%%|%c", -32768, 65535, "ab", "xyz", 'Q'); },
         "-32768/65535/ab  |   xy|%|Q", "-32768/65535/ab  |   xy|%|Q\r\n"},
        {[] { catastrophe("LINE ONE\nLINE TWO"); }, "LINE ONE", "LINE ONE\r\nLINE TWO\r\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screen_line);
        std::FILE* old = std::fopen("CATASTRO.TXT", "wb");
        std::fputs("OLD RECORD\r\n", old);
        std::fclose(old);
        EXPECT_CATASTROPHE_EXIT(row.raise(), 90);
        ExitRecord record = read_exit_record();
        EXPECT_EQ(record_text(record, 11, 12, 11 + static_cast<int>(std::strlen(row.screen_line))), row.screen_line);
        EXPECT_EQ(log_text(), std::string("OLD RECORD\r\n") + kStamp + " " + row.logged);
    }
}

TEST_F(Catastrophe, TextOfTheLastReportIsKeptAsTheLogWritesIt) {
    EXPECT_STREQ(catastrophe_text(), "");
    const std::string long_name(2000, 'x');
    struct Row {
        std::function<void()> report;
        std::string text;
        // clang-format off
    } rows[] = {
        {[] { report_catastrophe(1, "UNEXPECTED STATUS %d ON %s", 5, "BBSUSR.DAT"); },
         "UNEXPECTED STATUS 5 ON BBSUSR.DAT"},
        {[] { report_catastrophe(0, "FLAGS=%04x\nLINE TWO", 0x1F); }, "FLAGS=001f\nLINE TWO"},
        // Longer than the screen's field and the text's room: cut at 1023 bytes.
        {[&] { report_catastrophe(1, "ON FILE \"%s\"", long_name.c_str()); },
         ("ON FILE \"" + long_name).substr(0, 1023)},
    };
    // clang-format on
    for (const Row& row : rows) {
        row.report();
        EXPECT_EQ(catastrophe_text(), row.text);
    }
}

TEST_F(Catastrophe, ContextLineOnlyWhenAContextExists) {
    char name[] = "MAIN.BIN";
    MessageFile file{};
    file.name = name;
    struct Row {
        bool file_current;
        const char* logged_context;
        const char* row_12;
        unsigned bells;
        // clang-format off
    } rows[] = {
        {false, "", "", 0},
        {true, ",MSG:MAIN.BIN/3\r\n", ",MSG:MAIN.BIN/3", 1},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.row_12);
        std::filesystem::remove("CATASTRO.TXT");
        EXPECT_CATASTROPHE_EXIT(
            {
                if (row.file_current) {
                    select_message_file(&file);
                    file.last_message_number = 3;
                }
                catastrophe("BAD MESSAGE FILE");
            },
            90);
        ExitRecord record = read_exit_record();
        EXPECT_EQ(log_text(), std::string(kStamp) + " BAD MESSAGE FILE\r\n" + row.logged_context);
        EXPECT_EQ(record_text(record, 12, 12, 70), (row.row_12 + std::string(59, ' ')).substr(0, 59));
        EXPECT_EQ(record_text(record, 14, 12, 58), kUnexpectedExit);
        EXPECT_EQ(record.bells, row.bells);
    }
}

TEST_F(Catastrophe, LogThatCannotBeOpenedIsReportedOnTheScreen) {
    ASSERT_EQ(mkdir("CATASTRO.TXT", 0755), 0);
    EXPECT_CATASTROPHE_EXIT(catastrophe("DISK TROUBLE"), 90);
    expect_catastrophe_screen(read_exit_record(), true, true,
                              {{kStamp, kText}, {"DISK TROUBLE", kText}, {"(Can't open CATASTRO.TXT)", kText}, {"(Can't re-open CATASTRO.TXT)", kText}, {kUnexpectedExit, kText}},
                              kScreenBefore);
}

TEST_F(Catastrophe, RecoveryPointResumesWith70AndTheRaiserNeverReturns) {
    REQUIRE_NO_EARLIER_CATASTROPHE();
    bool after_raise = false;
    EXPECT_EQ(with_recovery_point([&] {
                  catastrophe("FIRST %s", "FAULT");
                  after_raise = true;
              }),
              70);
    EXPECT_FALSE(after_raise);
    EXPECT_EQ(catastrophe_count(), 1);
    EXPECT_FALSE(recovery_point_armed());
    EXPECT_EQ(current_cursor_shape(), 1);
    EXPECT_EQ(log_text(), std::string(kStamp) + " FIRST FAULT\r\n");
    EXPECT_EQ(test_row_text(11).substr(12, 11), "FIRST FAULT");
    EXPECT_EQ(test_row_text(14).substr(12, 20), std::string(20, ' ')); // no exit text
}

TEST_F(Catastrophe, NestedArmingRestoresTheOuterPoint) {
    REQUIRE_NO_EARLIER_CATASTROPHE();
    EXPECT_FALSE(recovery_point_armed());
    EXPECT_EQ(with_recovery_point([] {}), 0);
    int16_t inner = -1;
    EXPECT_EQ(with_recovery_point([&] {
                  EXPECT_TRUE(recovery_point_armed());
                  inner = with_recovery_point([] { catastrophe("INNER"); });
                  EXPECT_TRUE(recovery_point_armed());
              }),
              0);
    EXPECT_EQ(inner, 70);
    EXPECT_FALSE(recovery_point_armed());
    // Other exceptions pass through and still restore the outer point.
    EXPECT_THROW(with_recovery_point([] { throw std::runtime_error("not ours"); }), std::runtime_error);
    EXPECT_FALSE(recovery_point_armed());
}

TEST_F(Catastrophe, SecondCatastropheAsksForARebootAndEndsWith80) {
    REQUIRE_NO_EARLIER_CATASTROPHE();
    const std::string request =
        std::string(9, ' ') + "\x10\x10\x10 YOU SHOULD REBOOT YOUR COMPUTER \x11\x11\x11";
    // The reboot request starts from the cursor saved at the resume: (12, 12)
    // after a one-line message, (12, 13) after a two-line one.
    struct Row {
        const char* first;
        const char* logged; // after the stamp and its blank
        std::vector<WindowLine> lines;
        // clang-format off
    } rows[] = {
        {"FIRST", "FIRST\r\n", {{kStamp, kText}, {"FIRST", kText}, {"", kText}, {request, kReboot}}},
        {"FIRST\nLINE TWO", "FIRST\r\nLINE TWO\r\n",
         {{kStamp, kText}, {"FIRST", kText}, {"LINE TWO", kText}, {"", kText}, {request, kReboot}}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first);
        std::filesystem::remove("CATASTRO.TXT");
        const char* first = row.first;
        EXPECT_CATASTROPHE_EXIT(
            {
                if (with_recovery_point([first] { catastrophe("%s", first); }) != 70) std::_Exit(3);
                catastrophe("SECOND");
            },
            80);
        ExitRecord record = read_exit_record();
        expect_catastrophe_screen(record, true, true, row.lines, kScreenBefore);
        EXPECT_EQ(record.cursor, (CursorPosition{0, 23}));
        // Nothing logged for the second.
        EXPECT_EQ(log_text(), std::string(kStamp) + " " + row.logged);
    }
}

// ------------------------------------------------------- on a real terminal

// Runs only inside the terminal test below, which starts this program again.
TEST(CatastropheOnTerminal, HelperRaisesACatastrophe) {
    if (std::getenv("CORVANE_TERMINAL_HELPER") == nullptr) {
        GTEST_SKIP() << "runs only inside the terminal test";
    }
    fill_screen_before();
    catastrophe("SHOWN ON THE TERMINAL");
}

// One cell of a captured terminal screen: the glyph as UTF-8 and its SGR state.
struct TerminalCell {
    std::string glyph;
    int foreground = 39, background = 49;
    bool blink = false;
};

// Reads `tmux capture-pane -e -p` output into rows of cells.
std::vector<std::vector<TerminalCell>> parse_capture(const std::string& text) {
    std::vector<std::vector<TerminalCell>> rows(1);
    TerminalCell pen;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            rows.emplace_back();
            ++i;
        } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = text.find_first_of("ABCDEFGHJKSTfhlmnsu", i + 2);
            if (end == std::string::npos) break;
            if (text[end] == 'm') {
                std::string params = text.substr(i + 2, end - i - 2);
                if (params.empty()) params = "0";
                std::size_t start = 0;
                while (start <= params.size()) {
                    std::size_t semi = params.find(';', start);
                    if (semi == std::string::npos) semi = params.size();
                    int n = std::atoi(params.substr(start, semi - start).c_str());
                    if (n == 0)
                        pen = TerminalCell{};
                    else if (n == 5)
                        pen.blink = true;
                    else if (n == 25)
                        pen.blink = false;
                    else if ((n >= 30 && n <= 39) || (n >= 90 && n <= 97))
                        pen.foreground = n;
                    else if ((n >= 40 && n <= 49) || (n >= 100 && n <= 107))
                        pen.background = n;
                    start = semi + 1;
                }
            }
            i = end + 1;
        } else {
            std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4
                                            : c >= 0xE0   ? 3
                                                          : 2;
            TerminalCell cell = pen;
            cell.glyph = text.substr(i, length);
            rows.back().push_back(cell);
            i += length;
        }
    }
    return rows;
}

TEST_F(Catastrophe, BoxIsShownInItsColoursOnATerminal) {
    if (support::run_shell("command -v tmux").status != 0) GTEST_SKIP() << "no tmux";
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string socket = (dir_ / "tmux.socket").string();
    std::string tmux = "tmux -S '" + socket + "'";
    // The session and its socket go whatever happens below.
    struct Session {
        std::string tmux;
        std::string socket;
        ~Session() {
            support::run_shell(tmux + " kill-server");
            std::remove(socket.c_str());
        }
    } session{tmux, socket};
    std::string inner = "cd '" + dir_.string() + "' && env -u DOS_DISPLAY -u NO_COLOR CORVANE_TERMINAL_HELPER=1 DOS_CLOCK='1997-03-05 14:03:23' '" +
                        program +
                        "' --gtest_filter=CatastropheOnTerminal.HelperRaisesACatastrophe"
                        " >helper.out 2>&1; echo \\$? >status.tmp; mv status.tmp status; sleep 60";
    ASSERT_EQ(support::run_shell(tmux + " new -d -x 80 -y 25 \"" + inner + "\"").status, 0);
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "status"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(dir_ / "status")) << "the helper did not end";
    EXPECT_EQ(support::read_file(dir_ / "status"), "90\n");
    std::vector<std::vector<TerminalCell>> screen =
        parse_capture(support::run_shell(tmux + " capture-pane -e -p").out);
    // The screen may have moved up at the exit to leave a line for the shell:
    // find the box's top row (screen row 8 on the PC) and count from there.
    int shift = -1;
    for (int r = 0; r < static_cast<int>(screen.size()) && shift < 0; ++r) {
        if (screen[r].size() > 8 && screen[r][7].glyph == "\u2588" && screen[r][8].glyph == "\u2580") {
            shift = r - 8;
        }
    }
    ASSERT_GE(shift + 8, 0) << "no box on the terminal";
    auto cell = [&](int column, int row) {
        int r = row + shift;
        if (r < 0 || r >= static_cast<int>(screen.size())) return TerminalCell{};
        return column < static_cast<int>(screen[r].size()) ? screen[r][column] : TerminalCell{};
    };
    auto row_text = [&](int row, int from, int to) {
        std::string text;
        for (int c = from; c <= to; ++c) text += cell(c, row).glyph;
        return text;
    };
    struct Row {
        int column, row;
        const char* glyph;
        int foreground, background;
        bool blink;
        // clang-format off
    } rows[] = {
        {7, 8, "\u2588", 93, 45, true},   // outer frame corner: blinking yellow on magenta
        {8, 9, " ", 93, 45, true},          // the magenta column
        {9, 9, "\u2588", 93, 41, false},  // inner frame: yellow on red
        {10, 9, "\u2580", 93, 41, false}, // its top edge
        {12, 11, "S", 97, 41, false},       // the message: bright white on red
        {70, 12, " ", 97, 41, false},       // the red field
        {74, 12, "x", 33, 40, false},       // the shadow: brown on black
        {40, 17, "x", 33, 40, false},
        {76, 12, "x", 93, 44, false},       // the screen beyond it
    };
    // clang-format on
    for (const Row& want : rows) {
        TerminalCell got = cell(want.column, want.row);
        SCOPED_TRACE(testing::Message() << want.column << "," << want.row);
        EXPECT_EQ(got.glyph, want.glyph);
        EXPECT_EQ(got.foreground, want.foreground);
        EXPECT_EQ(got.background, want.background);
        EXPECT_EQ(got.blink, want.blink);
    }
    EXPECT_EQ(row_text(10, 12, 29), kStamp);
    EXPECT_EQ(row_text(11, 12, 32), "SHOWN ON THE TERMINAL");
    EXPECT_EQ(row_text(14, 12, 58), kUnexpectedExit);
}

} // namespace
