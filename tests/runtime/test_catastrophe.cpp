// The catastrophe handler: the box cell for cell (colour and monochrome, with
// and without blinking), the text window, the screen lines and the ending with
// status 90, the CATASTRO.TXT record byte for byte, the context line, a log that
// cannot be opened, the recovery point and the reboot request of a second
// catastrophe (status 80).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "box_expectations.h"
#include "console/console.h"
#include "msg/message_context.h"
#include "runtime/catastrophe.h"
#include "runtime/cursor_shape.h"
#include "runtime_test_support.h"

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
#define EXPECT_CATASTROPHE_EXIT(raise, status)                                                    \
    EXPECT_EXIT(                                                                                  \
        {                                                                                         \
            fill_screen_before();                                                                 \
            record_machine_at_exit();                                                             \
            raise;                                                                                \
        },                                                                                        \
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
    EXPECT_EQ(test_row_text(11).substr(12, 3), "aaa"); // wrapped at column 70
    EXPECT_EQ(test_row_text(14).substr(12, 4), "LAST"); // the bottom row is written over
    EXPECT_EQ(test_row_text(9).substr(10, 61), std::string(61, '\xDF'));
    EXPECT_EQ(test_cell(71, 11).character, 0xDB); // the inner frame is untouched
}

TEST_F(Catastrophe, WithoutRecoveryShowsTheReportAndEndsWith90) {
    EXPECT_CATASTROPHE_EXIT(catastrophe("RECORD MANAGER NOT LOADED"), 90);
    ExitRecord record = read_exit_record();
    expect_catastrophe_screen(record, true, true,
                              {{kStamp, kText}, {"RECORD MANAGER NOT LOADED", kText}, {"", kText},
                               {"", kText}, {kUnexpectedExit, kText}},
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
                              {{kStamp, text}, {"STATUS 12", text}, {"", text}, {"", text},
                               {kUnexpectedExit, text}},
                              kScreenBefore);
}

TEST_F(Catastrophe, LogRecordReadsAsTheScreenDoes) {
    struct Row {
        std::function<void()> raise;
        const char* screen_line; // row 11
        const char* logged;      // after the stamp and its blank
    } rows[] = {
        {[] { catastrophe("UNEXPECTED STATUS %d ON %s", 5, "BBSUSR.DAT"); },
         "UNEXPECTED STATUS 5 ON BBSUSR.DAT", "UNEXPECTED STATUS 5 ON BBSUSR.DAT\r\n"},
        // 16-bit numbers, the console's widths and given-up directives
        {[] { catastrophe("%d/%u/%X/%-4s|%5.2s|%%|%ld|%05d|%c", 70000, -1, 0xABC, "ab", "xyz", -42, 'Q'); },
         "4464/65535/ABC/ab  |   xy|%|ld|00-42|Q", "4464/65535/ABC/ab  |   xy|%|ld|00-42|Q\r\n"},
        {[] { catastrophe("%d %x %5-d", -32768, 0); }, "-32768 0 %5-d", "-32768 0 %5-d\r\n"},
        {[] { catastrophe("LINE ONE\nLINE TWO"); }, "LINE ONE", "LINE ONE\r\nLINE TWO\r\n"},
    };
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

TEST_F(Catastrophe, ContextLineOnlyWhenAContextExists) {
    char name[] = "MAIN.BIN";
    MessageFile file{};
    file.name = name;
    struct Row {
        bool file_current;
        const char* logged_context;
        const char* row_12;
        unsigned bells;
    } rows[] = {
        {false, "", "", 0},
        {true, ",MSG:MAIN.BIN/3\r\n", ",MSG:MAIN.BIN/3", 1},
    };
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
                              {{kStamp, kText}, {"DISK TROUBLE", kText},
                               {"(Can't open CATASTRO.TXT)", kText},
                               {"(Can't re-open CATASTRO.TXT)", kText}, {kUnexpectedExit, kText}},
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
    EXPECT_CATASTROPHE_EXIT(
        {
            if (with_recovery_point([] { catastrophe("FIRST"); }) != 70) std::_Exit(3);
            catastrophe("SECOND");
        },
        80);
    ExitRecord record = read_exit_record();
    // The reboot request starts from the cursor saved at the resume (12, 12).
    std::string request = std::string(9, ' ') + "\x10\x10\x10 YOU SHOULD REBOOT YOUR COMPUTER \x11\x11\x11";
    expect_catastrophe_screen(record, true, true,
                              {{kStamp, kText}, {"FIRST", kText}, {"", kText}, {request, kReboot}},
                              kScreenBefore);
    EXPECT_EQ(record.cursor, (CursorPosition{0, 23}));
    EXPECT_EQ(log_text(), std::string(kStamp) + " FIRST\r\n"); // nothing logged for the second
}

} // namespace
