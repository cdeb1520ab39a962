// The ANSI escape interpreter: reads ESC sequences handed over by the
// character writer while interpretation is on and carries out the rendition,
// cursor movement, save/restore, erase and scroll-region commands, plus ESC D
// and ESC M. Its state (escape_state, parameters, saved position and attribute,
// scroll region) lives in screen_state (screen_ops.cpp).
#include "console/console_internal.h"

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr int kRenditionEntries = 50;

// One rendition: attribute <- (attribute AND and_mask) OR or_bits.
struct Rendition {
    uint8_t and_mask;
    uint8_t or_bits;
};

// The rendition table, indexed by the parameter value 0-49. Colours follow
// the PC order: the ANSI order black, red, green, yellow, blue, magenta, cyan,
// white becomes 0, 4, 2, 6, 1, 5, 3, 7.
// clang-format off
constexpr Rendition kRenditions[kRenditionEntries] = {
    {0x00, 0x07}, //  0 reset to white on black
    {0xFF, 0x08}, //  1 bright foreground on
    {0xF7, 0x00}, //  2 bright foreground off
    {0xFF, 0x00}, //  3 no effect
    {0xF8, 0x01}, //  4 foreground blue (underline on monochrome)
    {0xFF, 0x80}, //  5 blink on
    {0xFF, 0x80}, //  6 blink on
    {0xF8, 0x70}, //  7 black on white, bright and blink kept
    {0x00, 0x00}, //  8 hidden: black on black
    {0xFF, 0x00}, //  9 no effect
    {0xFF, 0x00}, // 10 no effect
    {0xFF, 0x00}, // 11 no effect
    {0xFF, 0x00}, // 12 no effect
    {0xFF, 0x00}, // 13 no effect
    {0xFF, 0x00}, // 14 no effect
    {0xFF, 0x00}, // 15 no effect
    {0xFF, 0x00}, // 16 no effect
    {0xFF, 0x00}, // 17 no effect
    {0xFF, 0x00}, // 18 no effect
    {0xFF, 0x00}, // 19 no effect
    {0xFF, 0x00}, // 20 no effect
    {0xFF, 0x00}, // 21 no effect
    {0xFF, 0x00}, // 22 no effect
    {0xFF, 0x00}, // 23 no effect
    {0xFF, 0x00}, // 24 no effect
    {0xFF, 0x00}, // 25 no effect
    {0xFF, 0x00}, // 26 no effect
    {0xFF, 0x00}, // 27 no effect
    {0xFF, 0x00}, // 28 no effect
    {0xFF, 0x00}, // 29 no effect
    {0xF8, 0x00}, // 30 foreground black
    {0xF8, 0x04}, // 31 foreground red
    {0xF8, 0x02}, // 32 foreground green
    {0xF8, 0x06}, // 33 foreground brown
    {0xF8, 0x01}, // 34 foreground blue
    {0xF8, 0x05}, // 35 foreground magenta
    {0xF8, 0x03}, // 36 foreground cyan
    {0xF8, 0x07}, // 37 foreground white
    {0xFF, 0x00}, // 38 no effect
    {0xFF, 0x00}, // 39 no effect
    {0x8F, 0x00}, // 40 background black
    {0x8F, 0x40}, // 41 background red
    {0x8F, 0x20}, // 42 background green
    {0x8F, 0x60}, // 43 background brown
    {0x8F, 0x10}, // 44 background blue
    {0x8F, 0x50}, // 45 background magenta
    {0x8F, 0x30}, // 46 background cyan
    {0x8F, 0x70}, // 47 background white
    {0xFF, 0x00}, // 48 no effect
    {0xFF, 0x00}, // 49 no effect
};
// clang-format on

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

uint8_t fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Writes a digit into the current slot; parameters beyond the 20 slots are
// dropped.
void set_slot(uint8_t value, bool append) {
    uint16_t slot = screen_state.parameter_count;
    if (slot >= kParameterSlots) return;
    uint8_t& p = screen_state.parameters[slot];
    p = append ? static_cast<uint8_t>(p * 10 + value) : value;
}

// Completes one parameter; the count stops at the number of slots.
void complete_parameter() {
    if (screen_state.parameter_count < kParameterSlots) ++screen_state.parameter_count;
}

// Keeps the working cursor in the region rows and the window's columns after
// a movement; ESC D / ESC M scroll at the region's edges.
void clamp(int row, int column) {
    int top = screen_region_top();
    int bottom = screen_region_bottom();
    if (row < top) {
        row = top;
        if (screen_state.index_pending) {
            screen_state.cursor.row = static_cast<uint8_t>(row);
            // Scrolling down: the column goes to the window's left edge.
            column = screen_state.window_left;
            if (screen_state.scroll_enabled != 0) screen_scroll_region_down();
        }
    } else if (row > bottom) {
        row = bottom;
        if (screen_state.index_pending) {
            screen_state.cursor = CursorPosition{static_cast<uint8_t>(column & 0xFF),
                                                 static_cast<uint8_t>(row)};
            screen_line_feed();
            row = screen_state.cursor.row;
            column = screen_state.cursor.column;
        }
    }
    if (column < screen_state.window_left) column = screen_state.window_left;
    if (column > screen_state.window_right) column = screen_state.window_right;
    screen_state.cursor = CursorPosition{static_cast<uint8_t>(column), static_cast<uint8_t>(row)};
}

// Blanks from the cursor through the window's right edge, then the window's
// columns of every following row down to the region's bottom.
void clear_to_region_end() {
    const CursorPosition cursor = screen_state.cursor;
    screen_blank_cells(screen_state.output, cursor.row, cursor.column, screen_state.window_right);
    int bottom = screen_region_bottom();
    for (int row = cursor.row + 1; row <= bottom; ++row) {
        screen_blank_cells(screen_state.output, row, screen_state.window_left, screen_state.window_right);
    }
}

void show_unrecognised() {
    screen_put_glyph(kEscape);
    screen_put_glyph('[');
    screen_put_glyph(screen_state.final_char);
}

// Scroll region from slots 0 (top) and 1 (bottom), counted from 1 within the
// window; impossible rows are ignored.
void set_scroll_region() {
    uint8_t top_slot = screen_state.parameters[0];
    uint8_t bottom_slot = screen_state.parameters[1];
    if (top_slot == 0 || bottom_slot == 0) return;
    int bottom = screen_state.window_top + bottom_slot - 1;
    int top = screen_state.window_top + top_slot - 1;
    if (bottom > screen_state.window_bottom || bottom < top) return;
    screen_state.scroll_top = static_cast<uint8_t>(top);
    screen_state.scroll_bottom = static_cast<uint8_t>(bottom);
}

void select_rendition() {
    int count = screen_state.parameter_count;
    if (count == 0) {
        screen_state.attribute = kRenditions[0].or_bits;
        return;
    }
    for (int i = 0; i < count && i < kParameterSlots; ++i) {
        uint8_t value = screen_state.parameters[i];
        if (value >= kRenditionEntries) continue; // beyond the table: no effect
        const Rendition& r = kRenditions[value];
        screen_state.attribute = static_cast<uint8_t>((screen_state.attribute & r.and_mask) | r.or_bits);
    }
}

// Carries out the command with final character c.
void carry_out(uint8_t c) {
    screen_state.escape_state = EscapeState::idle;
    screen_state.final_char = c;
    const CursorPosition cursor = screen_state.cursor;
    const int slot0 = screen_state.parameters[0];
    const int slot1 = screen_state.parameters[1];
    if (c == 'r') {
        set_scroll_region();
        return;
    }
    switch (fold(c)) {
    case 'm':
        select_rendition();
        break;
    case 'a':
        clamp(cursor.row - slot0, cursor.column);
        break;
    case 'b':
        clamp(cursor.row + slot0, cursor.column);
        break;
    case 'c':
        clamp(cursor.row, cursor.column + slot0);
        break;
    case 'd':
        clamp(cursor.row, cursor.column - slot0);
        break;
    case 's':
        screen_state.ansi_saved_position = cursor;
        break;
    case 'u':
        clamp(screen_state.ansi_saved_position.row, screen_state.ansi_saved_position.column);
        break;
    case 'j':
        if (screen_state.parameter_count == 0 || slot0 == 0) {
            clear_to_region_end();
        } else if (slot0 == 2) {
            screen_clear_region();
        } else {
            show_unrecognised();
        }
        break;
    case 'k':
        screen_blank_cells(screen_state.output, cursor.row, cursor.column, screen_state.window_right);
        break;
    case 'h':
    case 'f':
        clamp(screen_state.window_top + slot0 - 1, screen_state.window_left + slot1 - 1);
        break;
    default:
        show_unrecognised();
        break;
    }
}

// ESC D (index, as cursor down) and ESC M (reverse index, as cursor up).
void index_command(uint8_t c, uint8_t command) {
    screen_state.parameters[0] = 1;
    screen_state.index_pending = true;
    carry_out(command);
    screen_state.final_char = c;
}

} // namespace

void screen_set_ansi(int16_t on) {
    if (on != 0) {
        screen_state.ansi_enabled = true;
        screen_state.attribute = screen_state.ansi_saved_attribute;
        if (screen_state.window_top > screen_state.scroll_top) screen_state.scroll_top = screen_state.window_top;
        if (screen_state.window_bottom < screen_state.scroll_bottom)
            screen_state.scroll_bottom = screen_state.window_bottom;
    } else {
        screen_state.ansi_enabled = false;
        screen_state.ansi_saved_attribute = screen_state.attribute;
    }
}

void ansi_take_char(uint8_t c) {
    if (screen_state.escape_state == EscapeState::idle) {
        // Only ESC arrives here while idle.
        screen_state.parameter_count = 0;
        screen_state.parameters[0] = 1;
        screen_state.parameters[1] = 1;
        screen_state.escape_state = EscapeState::escape;
        return;
    }
    screen_state.index_pending = false;
    switch (screen_state.escape_state) {
    case EscapeState::escape:
        if (c == '[') {
            screen_state.escape_state = EscapeState::bracket;
        } else if (c == 'D') {
            index_command(c, 'B');
        } else if (c == 'M') {
            index_command(c, 'A');
        } else {
            screen_put_glyph(kEscape);
            screen_state.escape_state = EscapeState::idle;
            screen_put_char(c);
        }
        break;
    case EscapeState::bracket:
        if (is_digit(c)) {
            set_slot(static_cast<uint8_t>(c - '0'), false);
            screen_state.escape_state = EscapeState::number;
        } else if (c == ';') {
            complete_parameter();
        } else {
            carry_out(c);
        }
        break;
    case EscapeState::number:
        if (is_digit(c)) {
            set_slot(static_cast<uint8_t>(c - '0'), true);
        } else {
            complete_parameter();
            if (c == ';') {
                screen_state.escape_state = EscapeState::bracket;
            } else {
                carry_out(c);
            }
        }
        break;
    case EscapeState::idle:
        break;
    }
}
