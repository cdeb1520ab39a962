// The console's private side: the one ScreenState record (its fields with
// their start values below, the record itself in screen_ops.cpp) and the
// operations the print, the screen operations and the ANSI interpreter
// share. Only src/console includes this.
//
// Bounds: every store and every scroll copy goes through this module's cell
// helpers, which drop a write whose column is beyond 79, whose row is beyond 24,
// or whose cell number lies outside the output buffer's span. So a cursor or a
// window outside the 80 x 25 screen, or a caller's buffer smaller than its
// window, never makes the console write outside the buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "console/console.h"
#include "platform/platform.h"

// Number of parameter slots of an escape sequence.
inline constexpr int kParameterSlots = 20;

// States of the escape-sequence reader.
enum class EscapeState : uint8_t {
    idle,    // no sequence in progress
    escape,  // ESC seen
    bracket, // ESC [ seen, or a ';' after it, and no digit yet
    number,  // digits of a parameter being read
};

// A window as screen_set_window makes it current, kept for screen_restore_window.
struct SavedWindow {
    std::span<Cell> buffer; // empty: video memory
    uint8_t left;
    uint8_t top;
    uint8_t right;
    uint8_t bottom;
    uint8_t scroll;
};

// The console's module state. Every field starts as at program load.
struct ScreenState {
    // Print, window and switches.
    uint8_t attribute = 0x07;            // stored with every character and blank
    uint8_t window_left = 0;             // leftmost column of the window
    uint8_t window_top = 0;              // top row of the window
    uint8_t window_right = 79;           // rightmost column (inclusive)
    uint8_t window_bottom = 24;          // bottom row (inclusive)
    uint8_t scroll_enabled = 1;          // a line feed on the bottom row scrolls
    std::span<Cell> window_buffer{};     // caller's cell buffer; empty: video memory
    std::span<Cell> video_buffer{};      // found on first use
    bool video_buffer_known = false;     // video_buffer has been found
    uint8_t cursor_tracking = 1;         // the console cursor is the hardware cursor
    CursorPosition virtual_cursor{0, 0}; // the cursor while tracking is off
    uint16_t bell_divisor = 1792;        // timer divisor of the bell; 0 silent
    uint16_t char_delay = 1;             // busy-wait steps before each character
    bool ansi_enabled = false;           // escape sequences are interpreted

    // Cursor memories, tracking bookkeeping, colour flag and print origin.
    CursorPosition saved_position{0, 0};           // before the last screen_locate
    SavedWindow saved_window{{}, 0, 0, 79, 24, 1}; // before the last screen_set_window
    CursorPosition tracking_off_position{0, 0};    // hardware cursor when tracking went off
    int16_t screen_is_colour = 1;                  // 0: map attributes for monochrome
    int16_t origin_column = 0;                     // added by screen_print_at
    int16_t origin_row = 0;                        // added by screen_print_at

    // Escape-sequence interpreter.
    EscapeState escape_state = EscapeState::idle;
    uint16_t parameter_count = 0;                      // parameters completed (at most 20)
    std::array<uint8_t, kParameterSlots> parameters{}; // parameter values
    uint8_t final_char = 0;                            // final character, case kept
    bool index_pending = false;                        // command came from ESC D / ESC M
    CursorPosition ansi_saved_position{0, 0};          // ESC [ s
    uint8_t ansi_saved_attribute = 0x07;               // attribute while interpretation is off
    uint8_t scroll_top = 0;                            // scroll region, screen rows
    uint8_t scroll_bottom = 24;

    // The operation in progress: its output buffer and working cursor.
    std::span<Cell> output{};
    CursorPosition cursor{0, 0};
};

extern constinit ScreenState screen_state;

// The console's cursor: the hardware cursor while tracking is on, else
// virtual_cursor. Writing it moves the hardware cursor only while tracking.
CursorPosition screen_read_cursor();
void screen_write_cursor(CursorPosition position);

// The buffer an operation writes to: window_buffer, else the video buffer.
std::span<Cell> screen_output_buffer();

// The rows line feeds, backspaces, form feeds and erasing work between: the
// window's rows, narrowed to the scroll region while interpretation is on.
uint8_t screen_region_top();
uint8_t screen_region_bottom();

// The character writer and what lies under it; all work on screen_state.cursor
// and screen_state.output.
void screen_put_char(uint8_t c);
void screen_put_glyph(uint8_t c);
void screen_line_feed();
void screen_clear_region();
void screen_bell();

// Blanks (0x20 in the current attribute) the cells of `row` from column
// `first` through `last` in `buffer`; nothing when first > last.
void screen_blank_cells(std::span<Cell> buffer, int row, int first, int last);

// Moves the window's columns of the region one row up (bottom row blanked) or
// one row down (top row blanked) in screen_state.output. Ignores scroll_enabled.
void screen_scroll_region_up();
void screen_scroll_region_down();

// The ANSI interpreter's entry from the character writer.
void ansi_take_char(uint8_t c);
