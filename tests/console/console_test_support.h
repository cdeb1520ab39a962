// Helpers shared by the console tests: a clean screen and cursor between table
// rows, and readers of a row's text and attributes in video memory.
#pragma once

#include <string>

#include "console/console.h"
#include "platform/machine_test.h"
#include "platform/platform.h"

// Brings the console back to its start state as far as its operations can:
// any escape sequence finished, the full scroll region, the start window,
// attribute 0x07 (also the one remembered for interpretation), interpretation
// off; then blanks video memory in 0x07 and puts the hardware cursor at (0, 0).
inline void reset_console() {
    screen_set_window({}, 0, 0, 79, 24, 1);
    screen_set_ansi(1);
    screen_printf("\x1B[0m\x1B[1;25r");
    screen_set_ansi(0);
    screen_set_attribute(0x07);
    screen_set_bell_tone(1792);
    screen_set_delay(1);
    for (Cell& cell : video_memory(kColourSegment)) cell = Cell{0x20, 0x07};
    bios_set_cursor(CursorPosition{0, 0});
}

// Columns [column, column + count) of `row` as text.
inline std::string cells_text(int row, int column, int count) {
    return test_row_text(row).substr(column, count);
}

// Fills every cell of video memory with a recognisable pattern: row letters
// 'A'.. with the column's last digit in attribute 0x1E.
inline void fill_pattern() {
    std::span<Cell> cells = video_memory(kColourSegment);
    for (int row = 0; row < kScreenRows; ++row)
        for (int column = 0; column < kScreenColumns; ++column)
            cells[row * kScreenColumns + column] =
                Cell{static_cast<uint8_t>(column < 40 ? 'A' + row : 'a' + row), 0x1E};
}
