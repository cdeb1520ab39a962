// What the catastrophe box looks like, written out by rule from its picture
// (outer blinking magenta frame, magenta columns, inner red frame, red field),
// for the tests to compare the screen against cell for cell.
#pragma once

#include <string>
#include <vector>

#include "runtime_test_support.h"

// The box's cell at box column c (0-66) and row r (0-8).
inline Cell expected_box_cell(int c, int r, bool colour, bool blink) {
    uint8_t character, attribute;
    if (r == 0 || r == 8 || c == 0 || c == 66) {
        attribute = 0xDE;
        character = (c == 0 || c == 66) ? 0xDB : (r == 0 ? 0xDF : 0xDC);
    } else if (c == 1 || c == 65) {
        character = 0x20, attribute = 0xDE;
    } else if (c == 2 || c == 64) {
        character = 0xDB, attribute = 0x4E;
    } else if (r == 1) {
        character = 0xDF, attribute = 0x4E;
    } else if (r == 7) {
        character = 0xDC, attribute = 0x4E;
    } else {
        character = 0x20, attribute = 0x4F;
    }
    if (!colour) attribute = static_cast<uint8_t>((attribute & 0x80) | 0x0F);
    if (!blink) attribute = static_cast<uint8_t>(attribute & 0x7F);
    return {character, attribute};
}

// One line of text in the box's text window (columns 12-70, rows 10-14) and the
// attribute it was printed in.
struct WindowLine {
    std::string text;
    uint8_t attribute;
};

// Checks the whole screen: the box at (7, 8) with the given lines in its text
// window (text cells in their line's attribute, the rest of the field as the
// box has it), the shadow over a screen that was all `background`, and the
// background everywhere else.
inline void expect_catastrophe_screen(const ExitRecord& record, bool colour, bool blink,
                                      const std::vector<WindowLine>& lines, Cell background) {
    for (int y = 0; y < kScreenRows; ++y) {
        for (int x = 0; x < kScreenColumns; ++x) {
            Cell want = background;
            if (x >= 7 && x <= 73 && y >= 8 && y <= 16) {
                want = expected_box_cell(x - 7, y - 8, colour, blink);
                int line = y - 10, offset = x - 12;
                if (line >= 0 && line < static_cast<int>(lines.size()) && offset >= 0 &&
                    offset < static_cast<int>(lines[line].text.size()) && x <= 70) {
                    want = {static_cast<uint8_t>(lines[line].text[offset]), lines[line].attribute};
                }
            } else if ((y == 17 && x >= 9 && x <= 73) || ((x == 74 || x == 75) && y >= 9 && y <= 17)) {
                want.attribute = static_cast<uint8_t>(background.attribute & 0x07);
            }
            Cell got = record_cell(record, x, y);
            ASSERT_EQ(got.character, want.character) << "character at " << x << "," << y;
            ASSERT_EQ(got.attribute, want.attribute) << "attribute at " << x << "," << y;
        }
    }
}

// Fills the screen so that the shadow shows.
inline constexpr Cell kScreenBefore = {'x', 0x1E};
inline void fill_screen_before() {
    for (Cell& cell : video_memory(kColourSegment)) cell = kScreenBefore;
}
