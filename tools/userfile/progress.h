// A one-line progress display on standard error for the companion tools' long
// runs (import, export, backup, load): the count done and its rate, and the
// percentage and time left when the amount of work is known. It shows only
// when standard error is a terminal and the run has taken more than about a
// second, is redrawn a few times a second, and is erased when the run ends,
// so a short run, a log file or a pipe never sees any of it.
//
//     Progress progress;
//     progress_start(progress, "importing into users.dat", "rows", file_size);
//     for (...) {
//         ...
//         if (progress_due(progress, rows)) progress_draw(progress, rows, bytes_read);
//     }
//     progress_finish(progress);
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct Progress {
    std::FILE* out = nullptr; // where the line goes
    bool enabled = false;     // `out` is a terminal (or a test said so)
    bool shown = false;       // a line is on it now
    std::string label;        // what is being done, first on the line
    std::string unit;         // what is counted, plural: "rows", "pages"
    uint64_t total = 0;       // units of work in all; 0 when not known (may change)
    int64_t started_ns = 0;   // the clock at the start
    int64_t next_draw_ns = 0; // no redraw before this
    uint64_t looked_at = 0;   // the count when the clock was last looked at
};

// Starts a display of `label` on standard error, counting `unit`; `total` is
// the work in the units progress_draw's `done` is given in (bytes of input,
// records ...), 0 when not known.
void progress_start(Progress& progress, const std::string& label, const char* unit,
                    uint64_t total);

// The same on `out`, shown whether or not it is a terminal when `enabled`,
// with the clock at `now_ns` (for tests, with the _at forms below).
void progress_start_on(Progress& progress, std::FILE* out, bool enabled, const std::string& label,
                       const char* unit, uint64_t total, int64_t now_ns);

// True when a redraw is due with `count` done: the display is enabled, more
// than a second has passed since the start and a quarter of one since the
// last draw. The clock is looked at every few dozen counts only (or whenever
// the count went back), so this is cheap enough to ask after every row.
bool progress_due(Progress& progress, uint64_t count);
bool progress_due_at(Progress& progress, uint64_t count, int64_t now_ns);

// Draws the line: the label, `count` done and its rate, and with a known
// total the percentage of `done` and the time left, cut to the terminal's
// width.
void progress_draw(Progress& progress, uint64_t count, uint64_t done);
void progress_draw_at(Progress& progress, uint64_t count, uint64_t done, int64_t now_ns);

// Shows `note` after the label in place of the counts (for a last step that
// takes a while, such as storing), when a line is shown.
void progress_note(Progress& progress, const std::string& note);

// Erases the line if one is shown; the display is over.
void progress_finish(Progress& progress);

// The monotonic clock the display reads, in nanoseconds.
int64_t progress_clock_ns();

// The line progress_draw shows for `count` and `done` after `elapsed_ns`:
// "LABEL: 12,345 rows, 6,789 rows/s, 42%, 0:13 left".
std::string progress_line(const std::string& label, const std::string& unit, uint64_t count,
                          uint64_t done, uint64_t total, int64_t elapsed_ns);
