// The terminal renderer: turns the 80x25 cells of video memory into the bytes
// that show them on an ANSI/VT terminal (UTF-8 glyphs, SGR colours, cursor
// position and shape), sending only rows that changed since the last frame.
// On a terminal smaller than the screen it draws the rows and columns that
// fit, so the terminal neither wraps nor scrolls; on one without colour it
// draws plain text, reverse video where a cell's background is lit.
// A pure function over the cells and the previous frame's state, so tests can
// feed its output to a terminal emulator.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.h"

// What the terminal shows after the last frame. Start value: all zero
// (nothing drawn yet; the first frame clears the terminal and sends every row).
struct RendererState {
    bool drawn;                // a frame has been sent
    Cell cells[kScreenCells];  // the cells the terminal shows
    CursorPosition cursor;     // where the terminal cursor was left
    uint8_t cursor_start_line; // cursor type last sent
    uint8_t cursor_end_line;
    // What the terminal can show, set by its owner before a frame: its rows
    // and columns (0: at least the screen's), and no colour at all.
    int rows;
    int columns;
    bool no_colour;
    // The rows and columns drawn by the last frame (the visible part of the
    // screen); a frame of another size redraws the terminal whole.
    int drawn_rows;
    int drawn_columns;
};

// Appends to `out` what brings the terminal from `state` to `cells` with the
// cursor at `cursor` in the shape of the BIOS cursor type (`start_line` bit
// 0x20 hides it), and updates `state`. Appends nothing when nothing changed.
// `cells` must hold kScreenCells cells.
void render_frame(RendererState& state, std::span<const Cell> cells, CursorPosition cursor,
                  uint8_t start_line, uint8_t end_line, std::string& out);

// Appends what leaves the terminal for the shell: normal rendition, a visible
// cursor in the terminal's own shape, on the line after the last used row
// (the last row that shows anything, or the cursor's row if it is lower; at
// most the terminal's last row).
void render_exit(const RendererState& state, std::string& out);

// The SGR parameters for a PC attribute, e.g. "0;97;44;5" for 0x9F; without
// colour "0", or "0;7" (reverse video) when the background is not black.
std::string render_sgr(uint8_t attribute, bool no_colour = false);
