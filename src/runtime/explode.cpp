// The exploding window: a rectangle of an off-screen image (laid out like the
// screen, 80 cells a row) opens out from its centre straight into the video
// buffer, a frame every 10 ms, then optionally darkens a shadow along its right
// and bottom edges. The destination becomes the console's print origin.
//
// Clipping: before it opens out, the rectangle is cut to the part that lies on
// the 80 x 25 screen and in the image (image columns 0..79, rows from 0, and
// only rows whose cells of the rectangle all lie within the image's cells); that
// part opens out and casts the shadow, so no frame leaves cells behind that the
// last frame does not cover. Nothing is written outside video memory and nothing
// is read outside the image. A reversed rectangle (x2 < x1 or y2 < y1), or one
// with no visible part, shows nothing and does not wait.
//
// Module state:
//   explode_animation - on at start: the rectangle grows over several frames;
//                       off: it is shown whole in one frame.
#include "runtime/explode.h"

#include <algorithm>

#include "console/console.h"
#include "platform/platform.h"

namespace {

bool explode_animation = true;

constexpr unsigned kFrameMilliseconds = 10;
constexpr uint8_t kShadowMask = 0x07; // foreground without bright, on black, no blink

// Copies `count` cells from image (column, row) to screen (screen_col,
// screen_row) as one block. The rectangle is cut before it opens out; the run
// is cut again here so that no copy can leave the screen or the image.
void copy_run(std::span<const Cell> image, std::span<Cell> video, int column, int row,
              int screen_col, int screen_row, int count) {
    if (count <= 0 || row < 0 || screen_row < 0 || screen_row >= kScreenRows) return;
    int first = 0;
    int last = count; // exclusive
    first = std::max(first, -screen_col);
    last = std::min(last, kScreenColumns - screen_col);
    first = std::max(first, -column);
    last = std::min(last, kScreenColumns - column);
    long start_index = static_cast<long>(row) * kScreenColumns + column;
    last = static_cast<int>(std::min<long>(last, static_cast<long>(image.size()) - start_index));
    if (first >= last) return;
    std::copy(image.begin() + (start_index + first), image.begin() + (start_index + last),
              video.begin() + (static_cast<long>(screen_row) * kScreenColumns + screen_col + first));
}

// Keeps only the low three attribute bits of the screen cells from `from` to
// `to` (inclusive) of one screen row, cut to the screen.
void darken_run(std::span<Cell> video, int screen_row, int from, int to) {
    if (screen_row < 0 || screen_row >= kScreenRows) return;
    from = std::max(from, 0);
    to = std::min(to, kScreenColumns - 1);
    for (int c = from; c <= to; ++c) {
        Cell& cell = video[static_cast<std::size_t>(screen_row * kScreenColumns + c)];
        cell.attribute = static_cast<uint8_t>(cell.attribute & kShadowMask);
    }
}

// The rectangle cut to what can be shown, its destination moved along.
struct Visible {
    int x1, y1, x2, y2, column, row;
};

Visible visible_part(std::size_t image_cells, int x1, int y1, int x2, int y2, int column, int row) {
    Visible v{x1, y1, x2, y2, column, row};
    if (x2 < x1 || y2 < y1) return v;
    // In the image: columns 0..79, rows from 0.
    if (v.x1 < 0) {
        v.column -= v.x1;
        v.x1 = 0;
    }
    if (v.y1 < 0) {
        v.row -= v.y1;
        v.y1 = 0;
    }
    v.x2 = std::min(v.x2, kScreenColumns - 1);
    // On the screen.
    if (v.column < 0) {
        v.x1 -= v.column;
        v.column = 0;
    }
    if (v.row < 0) {
        v.y1 -= v.row;
        v.row = 0;
    }
    v.x2 = std::min(v.x2, v.x1 + (kScreenColumns - 1 - v.column));
    v.y2 = std::min(v.y2, v.y1 + (kScreenRows - 1 - v.row));
    // Only the rows that the image holds up to the rectangle's last column.
    if (v.x2 >= v.x1) {
        long last_row_held = (static_cast<long>(image_cells) - v.x2 - 1) / kScreenColumns;
        if (static_cast<long>(image_cells) < v.x2 + 1) last_row_held = -1;
        v.y2 = static_cast<int>(std::min<long>(v.y2, last_row_held));
    }
    return v;
}

// Opens out a rectangle that lies wholly on the screen and in the image.
void explode_visible(std::span<const Cell> image, std::span<Cell> video, const Visible& part,
                     bool shadow) {
    const int x1 = part.x1, y1 = part.y1, x2 = part.x2, y2 = part.y2;
    const int column = part.column, row = part.row;
    const int width = x2 - x1 + 1;
    const int height = y2 - y1 + 1;
    const int right = column + x2 - x1;
    const int bottom = row + y2 - y1;
    const int full_half_width = (width + 1) / 2;
    const int full_half_height = (height + 1) / 2;
    const int centre_column = column + width / 2;
    const int centre_row = row + height / 2;
    const int odd_width = width % 2;
    const int odd_height = height % 2;

    int i = explode_animation ? 0 : full_half_width - 1;
    int k = explode_animation ? 0 : full_half_height - 1;
    do {
        i = std::min(i + 2, full_half_width);
        k = std::min(k + 1, full_half_height);
        const int left_column = centre_column - i + odd_width;
        for (int s = 0; s < k; ++s) {
            const int upper_row = centre_row - k + s + odd_height;
            const int lower_row = centre_row + s;
            copy_run(image, video, x1, y1 + s, left_column, upper_row, i);
            copy_run(image, video, x2 - i + 1, y1 + s, centre_column, upper_row, i);
            copy_run(image, video, x1, y2 - k + 1 + s, left_column, lower_row, i);
            copy_run(image, video, x2 - i + 1, y2 - k + 1 + s, centre_column, lower_row, i);
        }
        wait_milliseconds(kFrameMilliseconds);
    } while (i != full_half_width || k != full_half_height);

    if (!shadow) return;
    if (bottom <= kScreenRows - 2) darken_run(video, bottom + 1, column + 2, right);
    if (right <= kScreenColumns - 2) {
        const int last_shadow_column = right <= kScreenColumns - 3 ? right + 2 : right + 1;
        for (int r = row + 1; r <= bottom + 1; ++r) darken_run(video, r, right + 1, last_shadow_column);
    }
}

} // namespace

void set_explode_animation(bool on) { explode_animation = on; }

void explode_window(std::span<const Cell> image, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                    int16_t column, int16_t row) {
    explode_rectangle(image, x1, y1, x2, y2, column, row, true);
}

void explode_window_plain(std::span<const Cell> image, int16_t x1, int16_t y1, int16_t x2,
                          int16_t y2, int16_t column, int16_t row) {
    explode_rectangle(image, x1, y1, x2, y2, column, row, false);
}

void explode_window_in_place(std::span<const Cell> image, int16_t x1, int16_t y1, int16_t x2,
                             int16_t y2) {
    explode_rectangle(image, x1, y1, x2, y2, x1, y1, true);
}

void explode_rectangle(std::span<const Cell> image, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                       int16_t column, int16_t row, bool shadow) {
    screen_set_origin(column, row);
    Visible part = visible_part(image.size(), x1, y1, x2, y2, column, row);
    if (part.x2 < part.x1 || part.y2 < part.y1) return;
    explode_visible(image, screen_video_buffer(), part, shadow);
}
