// Tests of the terminal renderer through a real terminal emulator (libvterm):
// what the renderer sends must give back video memory cell for cell, and a
// later frame must re-send only the rows that changed.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

#include "platform/renderer.h"

namespace {

// Code points of code page 437 from the reference table beside this test.
std::vector<uint32_t> reference_code_points() {
    std::ifstream file(CORVANE_SOURCE_DIR "/tests/platform/cp437.tsv");
    std::string line;
    std::getline(file, line); // heading
    std::vector<uint32_t> points(256, 0);
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string byte, point;
        fields >> byte >> point;
        points[std::stoul(byte, nullptr, 16)] = static_cast<uint32_t>(std::stoul(point.substr(2), nullptr, 16));
    }
    return points;
}

// SGR colour index (0-7) of a PC colour (bits blue-green-red).
int sgr_colour(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

// A terminal emulator of 25 rows and 80 columns, or of the size given; it
// counts the lines scrolled off its top.
struct Terminal {
    VTerm* vt;
    VTermScreen* screen;
    bool cursor_visible = true;
    int cursor_shape = 0;
    int lines_scrolled = 0;

    explicit Terminal(int rows = kScreenRows, int columns = kScreenColumns) {
        vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        static VTermScreenCallbacks callbacks{};
        callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            Terminal* self = static_cast<Terminal*>(user);
            if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
            if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
            return 1;
        };
        callbacks.sb_pushline = [](int, const VTermScreenCell*, void* user) {
            ++static_cast<Terminal*>(user)->lines_scrolled;
            return 1;
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~Terminal() { vterm_free(vt); }
    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int column, int row) const {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
        return cell;
    }
    VTermPos cursor() const {
        VTermPos position;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &position);
        return position;
    }
};

// Every cell of the terminal (its first `rows` rows and `columns` columns)
// shows the cell of video memory: glyph, colours, blink.
void expect_terminal_shows(const Terminal& terminal, const std::vector<Cell>& cells, int rows = kScreenRows,
                           int columns = kScreenColumns) {
    static const std::vector<uint32_t> points = reference_code_points();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const Cell& want = cells[row * kScreenColumns + column];
            VTermScreenCell got = terminal.cell(column, row);
            SCOPED_TRACE(::testing::Message() << "column " << column << " row " << row << " character "
                                              << int(want.character) << " attribute " << int(want.attribute));
            ASSERT_EQ(got.chars[0], points[want.character]);
            ASSERT_EQ(got.width, 1);
            ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.fg));
            ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.bg));
            ASSERT_EQ(got.fg.indexed.idx, sgr_colour(want.attribute & 7) + (want.attribute & 8 ? 8 : 0));
            ASSERT_EQ(got.bg.indexed.idx, sgr_colour((want.attribute >> 4) & 7));
            ASSERT_EQ(got.attrs.blink, (want.attribute & 0x80) ? 1u : 0u);
            ASSERT_EQ(got.attrs.bold, 0u);
        }
    }
}

// Every glyph, and every attribute, somewhere on one screen.
std::vector<Cell> every_glyph_and_attribute() {
    std::vector<Cell> cells(kScreenCells);
    for (int i = 0; i < kScreenCells; ++i)
        cells[i] = Cell{static_cast<uint8_t>(i % 256), static_cast<uint8_t>((i * 3 + i / 256) % 256)};
    return cells;
}

// The rows (0-based) a frame re-sent: each row starts at its first column
// with a rendition.
std::set<int> rows_sent(const std::string& bytes) {
    std::set<int> rows;
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
        std::size_t digits = at + 2, end = digits;
        while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
        if (end > digits && bytes.compare(end, 7, ";1H\x1b[0;") == 0)
            rows.insert(std::stoi(bytes.substr(digits, end - digits)) - 1);
    }
    return rows;
}

TEST(Renderer, TerminalShowsEveryGlyphInEveryAttribute) {
    std::vector<Cell> cells = every_glyph_and_attribute();
    RendererState state{};
    std::string out;
    render_frame(state, cells, CursorPosition{17, 9}, 6, 7, out);
    Terminal terminal;
    terminal.feed(out);
    expect_terminal_shows(terminal, cells);
    EXPECT_EQ(terminal.cursor().row, 9);
    EXPECT_EQ(terminal.cursor().col, 17);
    EXPECT_EQ(rows_sent(out).size(), static_cast<std::size_t>(kScreenRows));
}

TEST(Renderer, LaterFramesResendOnlyTheRowsThatChanged) {
    std::vector<Cell> cells = every_glyph_and_attribute();
    RendererState state{};
    Terminal terminal;
    std::string out;
    render_frame(state, cells, CursorPosition{0, 0}, 6, 7, out);
    terminal.feed(out);

    struct Change {
        int column, row;
        Cell cell;
    };
    const std::vector<std::vector<Change>> frames = {
        {{0, 3, {'A', 0x1F}}, {79, 17, {0xDB, 0x8C}}},
        {{40, 24, {0x01, 0x4E}}},
        {{0, 0, {' ', 0x07}}, {5, 0, {'z', 0x70}}, {79, 24, {0x00, 0xFF}}},
    };
    for (const auto& changes : frames) {
        std::set<int> changed;
        for (const Change& change : changes) {
            cells[change.row * kScreenColumns + change.column] = change.cell;
            changed.insert(change.row);
        }
        out.clear();
        render_frame(state, cells, CursorPosition{2, 2}, 6, 7, out);
        EXPECT_EQ(rows_sent(out), changed);
        terminal.feed(out);
        expect_terminal_shows(terminal, cells);
    }
    out.clear();
    render_frame(state, cells, CursorPosition{2, 2}, 6, 7, out);
    EXPECT_EQ(out, ""); // nothing changed, nothing sent
    render_frame(state, cells, CursorPosition{70, 20}, 6, 7, out);
    EXPECT_TRUE(rows_sent(out).empty());
    terminal.feed(out);
    EXPECT_EQ(terminal.cursor().row, 20);
    EXPECT_EQ(terminal.cursor().col, 70);
}

TEST(Renderer, CursorTypeBecomesTheTerminalCursorShape) {
    struct Row {
        uint8_t start, end;
        bool visible;
        int shape;
    };
    // clang-format off
    const Row rows[] = {
        {6, 7, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},   // colour normal
        {11, 12, true, VTERM_PROP_CURSORSHAPE_UNDERLINE}, // monochrome normal
        {4, 7, true, VTERM_PROP_CURSORSHAPE_BLOCK},       // colour half block
        {6, 12, true, VTERM_PROP_CURSORSHAPE_BLOCK},      // monochrome half block
        {0, 7, true, VTERM_PROP_CURSORSHAPE_BLOCK},       // full block
        {0x20, 0x00, false, 0},                           // hidden
    };
    // clang-format on
    std::vector<Cell> cells(kScreenCells, Cell{' ', 0x07});
    RendererState state{};
    Terminal terminal;
    for (const Row& row : rows) {
        std::string out;
        render_frame(state, cells, CursorPosition{1, 1}, row.start, row.end, out);
        terminal.feed(out);
        EXPECT_EQ(terminal.cursor_visible, row.visible) << int(row.start);
        if (row.visible) {
            EXPECT_EQ(terminal.cursor_shape, row.shape) << int(row.start);
        }
    }
}

TEST(Renderer, ExitLeavesTheUsedRowsAboveThePrompt) {
    struct Row {
        int last_text_row; // -1: an empty screen
        int cursor_row;
        int prompt_row; // where the shell's next output begins
    };
    // clang-format off
    const Row rows[] = {
        {5, 2, 6},   // text below the cursor
        {1, 9, 10},  // the cursor below the text
        {-1, 0, 1},  // nothing shown: the line after the cursor
        {24, 3, 24}, // text on the last row: the terminal scrolls
    };
    // clang-format on
    for (const Row& row : rows) {
        std::vector<Cell> cells(kScreenCells, Cell{' ', 0x07});
        if (row.last_text_row >= 0) cells[row.last_text_row * kScreenColumns + 10] = Cell{'T', 0x0E};
        RendererState state{};
        std::string out;
        render_frame(state, cells, CursorPosition{4, static_cast<uint8_t>(row.cursor_row)}, 0x20, 0, out);
        render_exit(state, out);
        Terminal terminal;
        terminal.feed(out);
        EXPECT_EQ(terminal.cursor().row, row.prompt_row) << row.last_text_row;
        EXPECT_EQ(terminal.cursor().col, 0);
        EXPECT_TRUE(terminal.cursor_visible);
        terminal.feed("p");
        VTermScreenCell prompt = terminal.cell(0, row.prompt_row);
        EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&prompt.fg)); // normal rendition again
        if (row.last_text_row == 24) {
            EXPECT_EQ(terminal.cell(10, 23).chars[0], uint32_t('T')); // scrolled up, still shown
        }
    }
}

TEST(Renderer, BrightForegroundIsNeverBoldAndBlinkIsKept) {
    struct Row {
        uint8_t attribute;
        const char* sgr;
    };
    // clang-format off
    const Row rows[] = {
        {0x07, "0;37;40"}, {0x0F, "0;97;40"}, {0x1E, "0;93;44"},
        {0x4E, "0;93;41"}, {0x9F, "0;97;44;5"}, {0x70, "0;30;47"},
        {0x01, "0;34;40"}, {0x04, "0;31;40"}, {0x8C, "0;91;40;5"},
    };
    // clang-format on
    for (const Row& row : rows) EXPECT_EQ(render_sgr(row.attribute), row.sgr) << int(row.attribute);
}

TEST(Renderer, ASmallerTerminalShowsThePartThatFitsWithoutWrappingOrScrolling) {
    struct Row {
        int rows, columns; // the terminal's; 0 0: the size unknown
        int shown_rows, shown_columns;
    };
    // clang-format off
    const Row rows[] = {
        {25, 80, 25, 80},  // the screen's size
        {15, 60, 15, 60},
        {24, 79, 24, 79},  // one short each way
        {2, 1, 2, 1},      // one column
        {40, 132, 25, 80}, // larger: the screen in its top left
        {0, 0, 25, 80},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.rows << "x" << row.columns);
        std::vector<Cell> cells = every_glyph_and_attribute();
        RendererState state{};
        state.rows = row.rows;
        state.columns = row.columns;
        const int terminal_rows = row.shown_rows > row.rows ? row.shown_rows : row.rows;
        Terminal terminal(terminal_rows, row.shown_columns > row.columns ? row.shown_columns : row.columns);
        std::string out;
        render_frame(state, cells, CursorPosition{79, 24}, 6, 7, out); // the cursor clamped to the corner
        terminal.feed(out);
        expect_terminal_shows(terminal, cells, row.shown_rows, row.shown_columns);
        EXPECT_EQ(terminal.lines_scrolled, 0);
        EXPECT_EQ(terminal.cursor().row, row.shown_rows - 1);
        EXPECT_EQ(terminal.cursor().col, row.shown_columns - 1);

        // A change outside the part shown sends no row; one inside sends its row.
        if (row.shown_rows < kScreenRows) {
            cells[(kScreenRows - 1) * kScreenColumns] = Cell{'X', 0x4F};
            out.clear();
            render_frame(state, cells, CursorPosition{79, 24}, 6, 7, out);
            EXPECT_TRUE(rows_sent(out).empty()) << out;
        }
        cells[0] = Cell{'Y', 0x1E};
        out.clear();
        render_frame(state, cells, CursorPosition{0, 0}, 6, 7, out);
        EXPECT_EQ(rows_sent(out), std::set<int>{0});
        terminal.feed(out);
        expect_terminal_shows(terminal, cells, row.shown_rows, row.shown_columns);
        // The exit leaves the prompt below the last row shown; on the
        // terminal's last row its one new line scrolls once, as a shell's would.
        out.clear();
        render_exit(state, out);
        terminal.feed(out);
        const bool at_bottom = row.shown_rows == terminal_rows;
        EXPECT_EQ(terminal.cursor().row, at_bottom ? row.shown_rows - 1 : row.shown_rows);
        EXPECT_EQ(terminal.cursor().col, 0);
        EXPECT_EQ(terminal.lines_scrolled, at_bottom ? 1 : 0);
    }
}

TEST(Renderer, ANewTerminalSizeRedrawsTheWholeScreen) {
    std::vector<Cell> cells = every_glyph_and_attribute();
    RendererState state{};
    state.rows = 15;
    state.columns = 60;
    std::string out;
    render_frame(state, cells, CursorPosition{0, 0}, 6, 7, out);
    EXPECT_EQ(rows_sent(out).size(), 15u);
    state.rows = 25;
    state.columns = 80;
    out.clear();
    render_frame(state, cells, CursorPosition{0, 0}, 6, 7, out);
    EXPECT_EQ(rows_sent(out).size(), static_cast<std::size_t>(kScreenRows));
    Terminal terminal;
    terminal.feed(out);
    expect_terminal_shows(terminal, cells);
}

TEST(Renderer, WithoutColourOnlyReverseVideoMarksALitBackground) {
    std::vector<Cell> cells = every_glyph_and_attribute();
    RendererState state{};
    state.no_colour = true;
    std::string out;
    render_frame(state, cells, CursorPosition{3, 4}, 6, 7, out);
    for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
        std::size_t end = out.find_first_of("ABCDHJKlhmq", at + 2);
        ASSERT_NE(end, std::string::npos);
        if (out[end] != 'm') continue;
        std::string sgr = out.substr(at + 2, end - at - 2);
        EXPECT_TRUE(sgr == "0" || sgr == "0;7") << sgr;
    }
    static const std::vector<uint32_t> points = reference_code_points();
    Terminal terminal;
    terminal.feed(out);
    for (int i = 0; i < kScreenCells; ++i) {
        const Cell& want = cells[i];
        VTermScreenCell got = terminal.cell(i % kScreenColumns, i / kScreenColumns);
        SCOPED_TRACE(::testing::Message() << "cell " << i << " attribute " << int(want.attribute));
        ASSERT_EQ(got.chars[0], points[want.character]);
        ASSERT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&got.fg));
        ASSERT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&got.bg));
        ASSERT_EQ(got.attrs.reverse, (want.attribute & 0x70) != 0 ? 1u : 0u);
        ASSERT_EQ(got.attrs.blink, 0u);
    }
    struct Row {
        uint8_t attribute;
        const char* sgr;
    };
    // clang-format off
    const Row rows[] = {
        {0x07, "0"}, {0x0F, "0"}, {0x8C, "0"},  // grey, white, blinking red on black
        {0x70, "0;7"}, {0x1E, "0;7"}, {0xCF, "0;7"}, // a lit background, blinking or not
    };
    // clang-format on
    for (const Row& row : rows) EXPECT_EQ(render_sgr(row.attribute, true), row.sgr) << int(row.attribute);
}

} // namespace
