// Formatted print straight into video memory, and the character writer under
// it: control characters, wrapping at the window's right edge, line feeds with
// scrolling, backspace, form feed and the bell. Module state: the 8-byte number
// buffer below; everything else lives in screen_state (screen_ops.cpp).
#include <cstring>

#include "console/console_internal.h"

namespace {

// Conversions build their text here: "-32768" and its zero take 7 bytes.
constexpr int kNumberBufferSize = 8;
char number_buffer[kNumberBufferSize];

// Timer channel 2 and the speaker gate.
constexpr uint16_t kSpeakerPort = 0x61;
constexpr uint16_t kTimerChannel2Port = 0x42;
constexpr uint8_t kSpeakerOnBits = 0x03; // bit 0 gates channel 2, bit 1 drives the speaker
constexpr uint8_t kSpeakerDriveBit = 0x02;
constexpr int kBellReadsPerPeriod = 25; // count readings per polling period

constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kMonochromeMode = 7;

// Stores one cell; a position outside the screen or the buffer is dropped.
void store_cell(std::span<Cell> buffer, int column, int row, Cell cell) {
    if (column < 0 || column >= kScreenColumns || row < 0 || row >= kScreenRows) return;
    std::size_t index = static_cast<std::size_t>(row) * kScreenColumns + column;
    if (index < buffer.size()) buffer[index] = cell;
}

// The window's columns held to the screen: [first, last], empty when first > last.
struct ColumnRange {
    int first;
    int last;
};
ColumnRange window_columns() {
    int last = screen_state.window_right;
    if (last > kScreenColumns - 1) last = kScreenColumns - 1;
    return {screen_state.window_left, last};
}

// Cell number of (first, row), or -1 when the columns [first, last] of `row`
// are not all inside the screen and `buffer`.
long row_start(std::span<Cell> buffer, int row, ColumnRange columns) {
    if (row < 0 || row >= kScreenRows || columns.first > columns.last) return -1;
    std::size_t start = static_cast<std::size_t>(row) * kScreenColumns + columns.first;
    std::size_t end = static_cast<std::size_t>(row) * kScreenColumns + columns.last + 1;
    if (end > buffer.size()) return -1;
    return static_cast<long>(start);
}

// Row `to` receives the window's columns of row `from` (a block copy); a row
// outside the screen or the buffer neither gives nor receives.
void copy_row(int from, int to) {
    std::span<Cell> buffer = screen_state.output;
    ColumnRange columns = window_columns();
    long source = row_start(buffer, from, columns);
    long target = row_start(buffer, to, columns);
    if (source < 0 || target < 0) return;
    std::memmove(&buffer[target], &buffer[source],
                 static_cast<std::size_t>(columns.last - columns.first + 1) * sizeof(Cell));
}

// Counts char_delay down in 16 bits, one step per count (0 means 65,536).
void character_delay() {
    volatile uint16_t count = screen_state.char_delay;
    do {
        count = static_cast<uint16_t>(count - 1);
    } while (count != 0);
}

// Backspace: one step back within the window, crossing to the end of the row
// above, and blank the cell under the cursor. Nothing at the region's top left.
void backspace() {
    CursorPosition& cursor = screen_state.cursor;
    if (cursor.column == screen_state.window_left) {
        if (cursor.row == screen_region_top()) return;
        cursor.column = screen_state.window_right;
        cursor.row = static_cast<uint8_t>(cursor.row - 1);
    } else {
        cursor.column = static_cast<uint8_t>(cursor.column - 1);
    }
    store_cell(screen_state.output, cursor.column, cursor.row, Cell{kBlank, screen_state.attribute});
}

// Channel 2's running count, low byte then high byte.
uint16_t read_timer_count() {
    uint8_t low = port_in(kTimerChannel2Port);
    uint8_t high = port_in(kTimerChannel2Port);
    return static_cast<uint16_t>(low | (high << 8));
}

// Writes the text T of a directive: cut to N characters after a point, padded
// to the width with blanks or zeros in front, or with blanks behind when left.
void write_converted(const char* text, uint8_t n, uint8_t w, bool left, bool zero, bool point) {
    std::size_t length = std::strlen(text);
    if (n == 0) {
        for (std::size_t i = 0; i < length; ++i) screen_put_char(static_cast<uint8_t>(text[i]));
        return;
    }
    std::size_t width = n;
    if (point) {
        width = w;
        if (length > n) length = n;
    }
    std::size_t pad = width > length ? width - length : 0;
    if (!left) {
        uint8_t pad_char = zero ? '0' : kBlank;
        for (std::size_t i = 0; i < pad; ++i) screen_put_char(pad_char);
    }
    for (std::size_t i = 0; i < length; ++i) screen_put_char(static_cast<uint8_t>(text[i]));
    if (left) {
        for (std::size_t i = 0; i < pad; ++i) screen_put_char(kBlank);
    }
}

// Decimal digits of `value` into number_buffer after `at` characters, with
// no leading zeros; the units digit is always written.
void decimal_text(uint16_t value, int at) {
    static constexpr uint16_t kDivisors[] = {10000, 1000, 100, 10};
    bool started = false;
    for (uint16_t divisor : kDivisors) {
        uint16_t quotient = static_cast<uint16_t>(value / divisor);
        value = static_cast<uint16_t>(value % divisor);
        if (quotient != 0) started = true;
        if (started) number_buffer[at++] = static_cast<char>('0' + quotient);
    }
    number_buffer[at++] = static_cast<char>('0' + value);
    number_buffer[at] = '\0';
}

// Hexadecimal digits (0-9, A-F) from the first non-zero nibble; the last
// nibble is always written.
void hex_text(uint16_t value) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    int at = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        int nibble = (value >> shift) & 0xF;
        if (nibble != 0 || shift == 0) started = true;
        if (started) number_buffer[at++] = kHexDigits[nibble];
    }
    number_buffer[at] = '\0';
}

// Reads one directive starting after the '%' at format[0]. Returns the format
// position where reading goes on. Takes its argument from `arguments`.
const char* directive(const char* percent, va_list& arguments) {
    uint8_t n = 0;
    uint8_t w = 0;
    bool left = false, zero = false, number_seen = false, point = false;
    const char* p = percent + 1;
    for (;;) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c >= '0' && c <= '9') {
            n = static_cast<uint8_t>(n * 10 + (c - '0'));
            if (n == 0) {
                zero = true;
            } else {
                number_seen = true;
            }
            ++p;
            continue;
        }
        if (c == '-' && !left && !zero && !number_seen && !point) {
            left = true;
            ++p;
            continue;
        }
        if (c == '-' || c == '\0') {
            // Given up: the '%' is text, and so is everything after it.
            screen_put_char('%');
            return percent + 1;
        }
        if (c == '.') {
            point = true;
            w = n;
            n = 0;
            ++p;
            continue;
        }
        const char* text = number_buffer;
        switch (c) {
        case 'd': {
            int16_t value = static_cast<int16_t>(va_arg(arguments, int));
            uint16_t magnitude = static_cast<uint16_t>(value);
            int at = 0;
            if (value < 0) {
                number_buffer[at++] = '-';
                magnitude = static_cast<uint16_t>(-static_cast<int32_t>(value));
            }
            decimal_text(magnitude, at);
            break;
        }
        case 'u':
            decimal_text(static_cast<uint16_t>(va_arg(arguments, int)), 0);
            break;
        case 'x':
        case 'X':
            hex_text(static_cast<uint16_t>(va_arg(arguments, int)));
            break;
        case 'c':
            number_buffer[0] = static_cast<char>(va_arg(arguments, int));
            number_buffer[1] = '\0';
            break;
        case 's':
            text = va_arg(arguments, const char*);
            break;
        default:
            // Any other byte is shown as its glyph and takes no argument.
            screen_put_glyph(c);
            return p + 1;
        }
        write_converted(text, n, w, left, zero, point);
        return p + 1;
    }
}

} // namespace

std::span<Cell> screen_video_buffer() {
    if (!screen_state.video_buffer_known) {
        screen_state.video_buffer_known = true;
        uint8_t mode = bios_get_video_mode();
        screen_state.video_buffer =
            video_memory(mode == kMonochromeMode ? kMonochromeSegment : kColourSegment);
    }
    return screen_state.video_buffer;
}

std::span<Cell> screen_output_buffer() {
    if (!screen_state.window_buffer.empty()) return screen_state.window_buffer;
    return screen_video_buffer();
}

CursorPosition screen_read_cursor() {
    if (screen_state.cursor_tracking != 0) return bios_read_cursor();
    return screen_state.virtual_cursor;
}

void screen_write_cursor(CursorPosition position) {
    if (screen_state.cursor_tracking != 0) {
        bios_set_cursor(position);
    } else {
        screen_state.virtual_cursor = position;
    }
}

uint8_t screen_region_top() {
    uint8_t top = screen_state.window_top;
    if (screen_state.ansi_enabled && screen_state.scroll_top > top) top = screen_state.scroll_top;
    return top;
}

uint8_t screen_region_bottom() {
    uint8_t bottom = screen_state.window_bottom;
    if (screen_state.ansi_enabled && screen_state.scroll_bottom < bottom) bottom = screen_state.scroll_bottom;
    return bottom;
}

int16_t screen_vprintf(const char* format, va_list arguments) {
    va_list walk;
    va_copy(walk, arguments);
    screen_state.output = screen_output_buffer();
    screen_state.cursor = screen_read_cursor();
    const char* p = format;
    while (*p != '\0') {
        if (*p == '%') {
            p = directive(p, walk);
        } else {
            screen_put_char(static_cast<uint8_t>(*p));
            ++p;
        }
    }
    screen_write_cursor(screen_state.cursor);
    va_end(walk);
    return 1;
}

int16_t screen_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int16_t result = screen_vprintf(format, arguments);
    va_end(arguments);
    return result;
}

void screen_put_char(uint8_t c) {
    character_delay();
    if (screen_state.ansi_enabled && (screen_state.escape_state != EscapeState::idle || c == 0x1B)) {
        ansi_take_char(c);
        return;
    }
    switch (c) {
    case 0x0A: // line feed
        screen_line_feed();
        break;
    case 0x0D: // carriage return
        screen_state.cursor.column = screen_state.window_left;
        break;
    case 0x07: // bell
        screen_bell();
        break;
    case 0x0C: // form feed
        screen_clear_region();
        break;
    case 0x08: // backspace
        backspace();
        break;
    default:
        screen_put_glyph(c);
        break;
    }
}

void screen_put_glyph(uint8_t c) {
    CursorPosition& cursor = screen_state.cursor;
    store_cell(screen_state.output, cursor.column, cursor.row, Cell{c, screen_state.attribute});
    // A cursor right of the window (the caller's fault) wraps like one on its edge.
    if (cursor.column >= screen_state.window_right) {
        screen_line_feed();
    } else {
        cursor.column = static_cast<uint8_t>(cursor.column + 1);
    }
}

void screen_line_feed() {
    CursorPosition& cursor = screen_state.cursor;
    cursor.column = screen_state.window_left;
    uint8_t bottom = screen_region_bottom();
    if (cursor.row < bottom) {
        cursor.row = static_cast<uint8_t>(cursor.row + 1);
        return;
    }
    cursor.row = bottom;
    if (screen_state.scroll_enabled != 0) screen_scroll_region_up();
}

void screen_scroll_region_up() {
    int top = screen_region_top();
    int bottom = screen_region_bottom();
    for (int row = top; row < bottom; ++row) copy_row(row + 1, row);
    ColumnRange columns = window_columns();
    screen_blank_cells(screen_state.output, bottom, columns.first, columns.last);
}

void screen_scroll_region_down() {
    int top = screen_region_top();
    int bottom = screen_region_bottom();
    for (int row = bottom; row > top; --row) copy_row(row - 1, row);
    ColumnRange columns = window_columns();
    screen_blank_cells(screen_state.output, top, columns.first, columns.last);
}

void screen_blank_cells(std::span<Cell> buffer, int row, int first, int last) {
    if (last > kScreenColumns - 1) last = kScreenColumns - 1;
    for (int column = first; column <= last; ++column) {
        store_cell(buffer, column, row, Cell{kBlank, screen_state.attribute});
    }
}

void screen_clear_region() {
    int top = screen_region_top();
    int bottom = screen_region_bottom();
    for (int row = top; row <= bottom; ++row) {
        screen_blank_cells(screen_state.output, row, screen_state.window_left, screen_state.window_right);
    }
    screen_state.cursor = CursorPosition{screen_state.window_left, static_cast<uint8_t>(top)};
}

void screen_bell() {
    uint16_t divisor = screen_state.bell_divisor;
    if (divisor == 0) return;
    cpu_disable_interrupts();
    port_out(kSpeakerPort, static_cast<uint8_t>(port_in(kSpeakerPort) | kSpeakerOnBits));
    cpu_enable_interrupts();
    port_out(kTimerChannel2Port, static_cast<uint8_t>(divisor & 0xFF));
    port_out(kTimerChannel2Port, static_cast<uint8_t>(divisor >> 8));
    // Each period ends when the count rises (it reloaded) or after 25 readings.
    for (uint16_t period = 0; period < divisor; ++period) {
        uint16_t previous = read_timer_count();
        for (int reading = 1; reading < kBellReadsPerPeriod; ++reading) {
            uint16_t count = read_timer_count();
            if (count > previous) break;
            previous = count;
        }
    }
    port_out(kSpeakerPort, static_cast<uint8_t>(port_in(kSpeakerPort) & ~kSpeakerDriveBit));
}
