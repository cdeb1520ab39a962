// The exploding window: a rectangle of an off-screen image (80 cells a row)
// opens out from its centre straight into video memory, 10 ms a frame, with an
// optional shadow. Rectangles that do not fit the screen are clipped.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.h"

void explode_window(std::span<const Cell> image, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                    int16_t column, int16_t row);
void explode_window_plain(std::span<const Cell> image, int16_t x1, int16_t y1, int16_t x2,
                          int16_t y2, int16_t column, int16_t row);
void explode_window_in_place(std::span<const Cell> image, int16_t x1, int16_t y1, int16_t x2,
                             int16_t y2);
void explode_rectangle(std::span<const Cell> image, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                       int16_t column, int16_t row, bool shadow);
// The animation switch (on at start).
void set_explode_animation(bool on);
