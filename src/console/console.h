// The direct-video console: formatted print straight into video memory, the
// window, cursor and attribute state, and the optional ANSI escape interpreter.
// Module state lives in one ScreenState record (screen_ops.cpp); every field
// holds its start value at program load, so no initialisation call is needed.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <span>

#include "platform/platform.h"

// ------------------------------------------------------------- formatted print

// Prints `format` at the console cursor in the current attribute, with the
// directives %d %u %x %X %c %s (flags '-' and '0', width, '.precision'); every
// other byte goes to the character writer (LF, CR, BEL, FF and BS act, all other
// codes show their glyph). Reads the cursor once and sets it once. Always 1.
int16_t screen_printf(const char* format, ...);
int16_t screen_vprintf(const char* format, va_list arguments);

// The video buffer, found on first use from the video mode and kept.
std::span<Cell> screen_video_buffer();

// ------------------------------------------------- cursor, window, attributes
//
// The console cursor is the hardware cursor while cursor tracking is on, and a
// virtual cursor of the console's own while it is off. Positions, window edges
// and attributes are kept to their low 8 bits and never checked against the
// window or the screen; nothing here writes to the screen unless it says so.

// Remembers the console cursor (for screen_locate_back), then moves it to
// (column, row).
void screen_locate(int16_t column, int16_t row);
// Moves the console cursor back to where the last screen_locate found it
// (0, 0 before any).
void screen_locate_back();
// The console cursor's column and row; they change nothing.
int16_t screen_column();
int16_t screen_row();
// Tracking on (non-zero) or off. Off, the virtual cursor starts at the hardware
// cursor, which then stays where it is; on again, the hardware cursor is moved
// to the virtual one only if that moved. Asking for the present state does
// nothing.
void screen_track_cursor(int16_t on);

// Makes a window current after remembering the present one. An empty `buffer`
// means video memory; a caller's buffer is laid out like the screen (80 cells a
// row) and no write ever leaves it. Columns and rows are inclusive; `scroll`
// non-zero lets a line feed on the bottom row scroll the window. The cursor
// does not move and nothing is drawn.
void screen_set_window(std::span<Cell> buffer, int16_t left, int16_t top, int16_t right,
                       int16_t bottom, int16_t scroll);
// Makes the window remembered by the last screen_set_window current again (at
// start the whole screen on video memory, scrolling). One level only: a second
// call brings back the same window.
void screen_restore_window();

// The attribute stored with every character and blank written from now on,
// taken as given (no monochrome mapping).
void screen_set_attribute(int16_t attribute);
int16_t screen_attribute();
// `attribute` as a monochrome display should get it, while the colour flag is
// 0: a white background gives black on white (70h), any other attribute keeps
// only its blink and bright bits over white on black. While the flag is set,
// `attribute` unchanged. Changes nothing.
int16_t screen_mono_attribute(int16_t attribute);
// screen_set_attribute(screen_mono_attribute(attribute)).
void screen_set_mapped_attribute(int16_t attribute);

// The display-shows-colour flag (1 at start); while 0, attributes are mapped
// for a monochrome display.
int16_t screen_is_colour();
void screen_set_colour(int16_t is_colour);

// Blanks (20h in the current attribute) the cursor's row from the cursor
// through the window's right column, in the window's buffer; the cursor stays.
void screen_clear_line_end();
// Busy-wait steps before each character printed (1 at start; 0 means 65,536).
void screen_set_delay(uint16_t count);
// Timer divisor of the bell: its pitch, and its length in periods (1792 at
// start); 0 keeps the bell silent.
void screen_set_bell_tone(uint16_t divisor);
// Offsets that screen_print_at adds to its column and row (0 and 0 at start);
// nothing else uses them.
void screen_set_origin(int16_t column_offset, int16_t row_offset);
// screen_locate at (column, row) plus the origin, then screen_printf. Always 1.
int16_t screen_print_at(int16_t column, int16_t row, const char* format, ...);

// The video buffer of the mode the BIOS reports now (not cached).
std::span<Cell> screen_probe_video_buffer();

// ------------------------------------------------------------ ANSI sequences

// Switches escape-sequence interpretation on (non-zero) or off. Off, the
// attribute of the moment is remembered; on, that attribute comes back and the
// scroll region is narrowed to the window. Nothing is drawn.
void screen_set_ansi(int16_t on);
