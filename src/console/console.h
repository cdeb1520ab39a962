// The direct-video console: formatted print straight into video memory, the
// window, cursor and attribute state, and the optional ANSI escape interpreter.
// Module state lives in one ScreenState record (screen_state.cpp); every field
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

void screen_locate(int16_t column, int16_t row);
void screen_locate_back();
int16_t screen_column();
int16_t screen_row();
void screen_track_cursor(int16_t on);

// Makes a window current after remembering the present one. An empty `buffer`
// means video memory; a caller's buffer is laid out like the screen (80 cells a
// row) and no write ever leaves it.
void screen_set_window(std::span<Cell> buffer, int16_t left, int16_t top, int16_t right,
                       int16_t bottom, int16_t scroll);
void screen_restore_window();

void screen_set_attribute(int16_t attribute);
int16_t screen_attribute();
int16_t screen_mono_attribute(int16_t attribute);
void screen_set_mapped_attribute(int16_t attribute);

// The display-shows-colour flag (1 at start); while 0, attributes are mapped
// for a monochrome display.
int16_t screen_is_colour();
void screen_set_colour(int16_t is_colour);

void screen_clear_line_end();
void screen_set_delay(uint16_t count);
void screen_set_bell_tone(uint16_t divisor);
void screen_set_origin(int16_t column_offset, int16_t row_offset);
int16_t screen_print_at(int16_t column, int16_t row, const char* format, ...);

// The video buffer of the mode the BIOS reports now (not cached).
std::span<Cell> screen_probe_video_buffer();

// ------------------------------------------------------------ ANSI sequences

// Switches escape-sequence interpretation on (non-zero) or off.
void screen_set_ansi(int16_t on);
