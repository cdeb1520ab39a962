// The terminal renderer: video memory cells to ANSI/VT bytes, row by row,
// sending only rows that changed. No module state: the caller keeps the
// RendererState of its terminal.
#include "platform/renderer.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/machine_internal.h"

namespace {

// PC colour number (bits blue-green-red) to SGR colour number (red-green-blue).
// clang-format off
constexpr int kPcToSgrColour[8] = {
    0, // black
    4, // PC blue -> SGR blue 4
    2, // green
    6, // PC cyan -> SGR cyan 6
    1, // PC red -> SGR red 1
    5, // magenta
    3, // PC brown -> SGR yellow 3
    7, // light grey
};
// clang-format on

// Cursor types whose scan lines span fewer lines than this are drawn as an
// underline, taller ones as a block.
constexpr int kThinCursorLines = 3;

// DECSCUSR shapes: blinking block and blinking underline, as the PC's cursor blinks.
constexpr int kShapeBlock = 1;
constexpr int kShapeUnderline = 3;

bool cells_equal(const Cell& a, const Cell& b) {
    return a.character == b.character && a.attribute == b.attribute;
}

void append_number(std::string& out, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    out += text;
}

void append_position(std::string& out, int row, int column) {
    out += "\x1b[";
    append_number(out, row + 1);
    out += ';';
    append_number(out, column + 1);
    out += 'H';
}

// The part of the screen a terminal of `size` rows or columns shows: all of
// `screen` when it is large enough (or its size is unknown, 0).
int visible(int size, int screen) {
    return size <= 0 || size > screen ? screen : size;
}

// Row `row`'s first `columns` cells. On a terminal exactly that wide the last
// glyph leaves the cursor at the right margin without wrapping.
void append_row(std::string& out, std::span<const Cell> cells, int row, int columns, bool no_colour) {
    append_position(out, row, 0);
    int attribute = -1;  // the attribute of the last cell, none yet
    std::string current; // the rendition in force on the terminal
    for (int column = 0; column < columns; ++column) {
        const Cell& cell = cells[row * kScreenColumns + column];
        if (cell.attribute != attribute) {
            attribute = cell.attribute;
            // Without colour, attributes that differ in colour alone look the same.
            std::string rendition = render_sgr(cell.attribute, no_colour);
            if (rendition != current) {
                out += "\x1b[";
                out += rendition;
                out += 'm';
                current = std::move(rendition);
            }
        }
        char glyph[4];
        out.append(glyph, cp437_to_utf8(cell.character, glyph));
    }
}

void append_cursor_type(std::string& out, uint8_t start_line, uint8_t end_line) {
    if (start_line & 0x20) {
        out += "\x1b[?25l";
        return;
    }
    int lines = (end_line & 0x1F) - (start_line & 0x1F) + 1;
    out += "\x1b[";
    append_number(out, lines < kThinCursorLines ? kShapeUnderline : kShapeBlock);
    out += " q\x1b[?25h";
}

CursorPosition clamped(CursorPosition cursor, int rows, int columns) {
    if (cursor.column >= columns) cursor.column = static_cast<uint8_t>(columns - 1);
    if (cursor.row >= rows) cursor.row = static_cast<uint8_t>(rows - 1);
    return cursor;
}

// A cell that shows nothing: a blank glyph on a black background.
bool cell_empty(const Cell& cell) {
    bool blank_glyph = cell.character == 0x00 || cell.character == 0x20 || cell.character == 0xFF;
    return blank_glyph && (cell.attribute & 0x70) == 0;
}

} // namespace

std::string render_sgr(uint8_t attribute, bool no_colour) {
    if (no_colour) return (attribute & 0x70) != 0 ? "0;7" : "0";
    std::string sgr = "0;";
    int foreground = kPcToSgrColour[attribute & 0x07];
    append_number(sgr, (attribute & 0x08 ? 90 : 30) + foreground);
    sgr += ';';
    append_number(sgr, 40 + kPcToSgrColour[(attribute >> 4) & 0x07]);
    if (attribute & 0x80) sgr += ";5";
    return sgr;
}

void render_frame(RendererState& state, std::span<const Cell> cells, CursorPosition cursor,
                  uint8_t start_line, uint8_t end_line, std::string& out) {
    if (cells.size() < static_cast<std::size_t>(kScreenCells)) return;
    std::size_t before = out.size();
    const int rows = visible(state.rows, kScreenRows);
    const int columns = visible(state.columns, kScreenColumns);
    bool first = !state.drawn || rows != state.drawn_rows || columns != state.drawn_columns;
    if (first) out += "\x1b[0m\x1b[H\x1b[2J";
    bool sent_rows = false;
    for (int row = 0; row < rows; ++row) {
        const Cell* now = &cells[row * kScreenColumns];
        Cell* shown = &state.cells[row * kScreenColumns];
        bool changed = first;
        for (int column = 0; column < columns && !changed; ++column)
            changed = !cells_equal(now[column], shown[column]);
        if (!changed) continue;
        append_row(out, cells, row, columns, state.no_colour);
        std::memcpy(shown, now, sizeof(Cell) * kScreenColumns);
        sent_rows = true;
    }
    if (sent_rows) out += "\x1b[0m";
    if (first || start_line != state.cursor_start_line || end_line != state.cursor_end_line)
        append_cursor_type(out, start_line, end_line);
    CursorPosition place = clamped(cursor, rows, columns);
    if (first || sent_rows || !(place == state.cursor) || out.size() != before)
        append_position(out, place.row, place.column);
    state.drawn = true;
    state.drawn_rows = rows;
    state.drawn_columns = columns;
    state.cursor = place;
    state.cursor_start_line = start_line;
    state.cursor_end_line = end_line;
}

void render_exit(const RendererState& state, std::string& out) {
    if (!state.drawn) return;
    int last = state.cursor.row;
    for (int row = state.drawn_rows - 1; row > last; --row) {
        bool used = false;
        for (int column = 0; column < state.drawn_columns && !used; ++column)
            used = !cell_empty(state.cells[row * kScreenColumns + column]);
        if (used) {
            last = row;
            break;
        }
    }
    out += "\x1b[0m\x1b[0 q\x1b[?25h";
    append_position(out, last, 0);
    out += "\r\n";
}
