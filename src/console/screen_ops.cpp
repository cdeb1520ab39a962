// The console's state and the operations on it: cursor placement and
// read-back, cursor tracking, the window and its memory, attributes with the
// monochrome mapping, clear to end of line, the switches, printing relative
// to an origin and the video-buffer probe.
//
// Module state: screen_state, the console's one state record, which the
// print and the ANSI interpreter share; it holds its start values from
// program load (white on black, the full-screen window on video memory,
// scrolling and cursor tracking on, the 1792 bell tone, interpretation off).
#include "console/console_internal.h"

constinit ScreenState screen_state{};

namespace {

constexpr uint8_t kMonochromeMode = 7;
constexpr uint8_t kBackgroundBits = 0x70;
constexpr uint8_t kInverse = 0x70; // black on white
constexpr uint8_t kBlinkAndBright = 0x88;
constexpr uint8_t kWhiteOnBlack = 0x07;

uint8_t low8(int16_t value) { return static_cast<uint8_t>(value & 0xFF); }

} // namespace

void screen_locate(int16_t column, int16_t row) {
    screen_state.saved_position = screen_read_cursor();
    screen_write_cursor(CursorPosition{low8(column), low8(row)});
}

void screen_locate_back() { screen_write_cursor(screen_state.saved_position); }

int16_t screen_column() { return screen_read_cursor().column; }

int16_t screen_row() { return screen_read_cursor().row; }

void screen_track_cursor(int16_t on) {
    uint8_t wanted = low8(on);
    if (wanted == screen_state.cursor_tracking) return;
    if (wanted == 0) {
        CursorPosition hardware = bios_read_cursor();
        screen_state.virtual_cursor = hardware;
        screen_state.tracking_off_position = hardware;
        screen_state.cursor_tracking = 0;
        return;
    }
    screen_state.cursor_tracking = wanted;
    // Only a cursor that moved while tracking was off costs a BIOS call.
    if (!(screen_state.virtual_cursor == screen_state.tracking_off_position)) {
        bios_set_cursor(screen_state.virtual_cursor);
    }
}

void screen_set_window(std::span<Cell> buffer, int16_t left, int16_t top, int16_t right,
                       int16_t bottom, int16_t scroll) {
    screen_state.saved_window = SavedWindow{screen_state.window_buffer, screen_state.window_left,
                                            screen_state.window_top, screen_state.window_right,
                                            screen_state.window_bottom, screen_state.scroll_enabled};
    screen_state.window_buffer = buffer;
    screen_state.window_left = low8(left);
    screen_state.window_top = low8(top);
    screen_state.window_right = low8(right);
    screen_state.window_bottom = low8(bottom);
    screen_state.scroll_enabled = low8(scroll);
}

void screen_restore_window() {
    const SavedWindow& saved = screen_state.saved_window;
    screen_state.window_buffer = saved.buffer;
    screen_state.window_left = saved.left;
    screen_state.window_top = saved.top;
    screen_state.window_right = saved.right;
    screen_state.window_bottom = saved.bottom;
    screen_state.scroll_enabled = saved.scroll;
}

void screen_set_attribute(int16_t attribute) { screen_state.attribute = low8(attribute); }

int16_t screen_attribute() { return screen_state.attribute; }

int16_t screen_mono_attribute(int16_t attribute) {
    if (screen_state.screen_is_colour != 0) return attribute;
    if ((attribute & kBackgroundBits) == kBackgroundBits) return kInverse;
    return static_cast<int16_t>((attribute & kBlinkAndBright) | kWhiteOnBlack);
}

void screen_set_mapped_attribute(int16_t attribute) {
    screen_set_attribute(screen_mono_attribute(attribute));
}

int16_t screen_is_colour() { return screen_state.screen_is_colour; }

void screen_set_colour(int16_t is_colour) { screen_state.screen_is_colour = is_colour; }

void screen_clear_line_end() {
    std::span<Cell> buffer = screen_output_buffer();
    CursorPosition cursor = screen_read_cursor();
    screen_blank_cells(buffer, cursor.row, cursor.column, screen_state.window_right);
}

void screen_set_delay(uint16_t count) { screen_state.char_delay = count; }

void screen_set_bell_tone(uint16_t divisor) { screen_state.bell_divisor = divisor; }

void screen_set_origin(int16_t column_offset, int16_t row_offset) {
    screen_state.origin_column = column_offset;
    screen_state.origin_row = row_offset;
}

int16_t screen_print_at(int16_t column, int16_t row, const char* format, ...) {
    screen_locate(static_cast<int16_t>(column + screen_state.origin_column),
                  static_cast<int16_t>(row + screen_state.origin_row));
    va_list arguments;
    va_start(arguments, format);
    int16_t result = screen_vprintf(format, arguments);
    va_end(arguments);
    return result;
}

std::span<Cell> screen_probe_video_buffer() {
    return video_memory(bios_get_video_mode() == kMonochromeMode ? kMonochromeSegment
                                                                 : kColourSegment);
}
