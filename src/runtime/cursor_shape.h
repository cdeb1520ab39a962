// Cursor shape by number (0 hidden, 1 normal, 2 half block) through the BIOS,
// with a ten-entry history so a caller can go back to the shape before its own.
#pragma once

#include <cstdint>

void set_cursor_shape(int16_t shape);
void restore_cursor_shape();
int16_t current_cursor_shape();
