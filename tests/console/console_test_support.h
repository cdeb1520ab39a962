// Helpers shared by the console tests: a clean screen and cursor between table
// rows, and readers of a row's text and attributes in video memory.
#pragma once

#include <string>

#include "console/console.h"
#include "platform/machine_test.h"
#include "platform/platform.h"

// Blanks video memory in 0x07, puts the hardware cursor at (0, 0), and brings
// back the start window, attribute and switches.
inline void reset_console() {
    for (Cell& cell : video_memory(kColourSegment)) cell = Cell{0x20, 0x07};
    bios_set_cursor(CursorPosition{0, 0});
    screen_set_ansi(0);
    screen_set_window({}, 0, 0, 79, 24, 1);
    screen_set_attribute(0x07);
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
