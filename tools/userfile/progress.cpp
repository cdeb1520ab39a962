// The progress display (see progress.h). It writes only to its stream, with a
// carriage return before each redraw and an erase-to-end-of-line after it,
// so the line is overwritten in place and left blank at the end.
// No module state: each run keeps its own Progress.
#include "tools/userfile/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// Nothing is shown before the run has taken this long.
constexpr int64_t kQuietStartNs = kNanosecondsPerSecond;
// Time between two redraws: four a second.
constexpr int64_t kRedrawIntervalNs = kNanosecondsPerSecond / 4;
// Counts between two looks at the clock.
constexpr uint64_t kCountsPerLook = 64;
// Width assumed when the terminal does not say.
constexpr int kDefaultColumns = 80;
// Erases from the cursor to the end of the line.
constexpr const char* kEraseToEnd = "\x1b[K";

// 1234567 as "1,234,567".
std::string grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Seconds as "M:SS", or "H:MM:SS" from an hour on.
std::string clock_text(uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

// Columns of the terminal `out` is.
int terminal_columns(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

// Writes `text` over the current line of `out`, cut so that it never wraps.
void show_line(std::FILE* out, const std::string& text) {
    std::size_t room = static_cast<std::size_t>(terminal_columns(out) - 1);
    std::string line = text.size() > room ? text.substr(0, room) : text;
    std::fprintf(out, "\r%s%s", line.c_str(), kEraseToEnd);
    std::fflush(out);
}

} // namespace

int64_t progress_clock_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

std::string progress_line(const std::string& label, const std::string& unit, uint64_t count,
                          uint64_t done, uint64_t total, int64_t elapsed_ns) {
    // "1 row", "2 rows": the unit is given in the plural.
    std::string one = !unit.empty() && unit.back() == 's' ? unit.substr(0, unit.size() - 1) : unit;
    std::string line = label + ": " + grouped(count) + " " + (count == 1 ? one : unit);
    if (elapsed_ns > 0) {
        double seconds = static_cast<double>(elapsed_ns) / kNanosecondsPerSecond;
        line += ", " + grouped(static_cast<uint64_t>(static_cast<double>(count) / seconds)) + " " +
                unit + "/s";
        if (total > 0) {
            uint64_t part = done < total ? done : total;
            line += ", " + std::to_string(part * 100 / total) + "%";
            if (part > 0) {
                double left = seconds * static_cast<double>(total - part) / static_cast<double>(part);
                line += ", " + clock_text(static_cast<uint64_t>(left + 0.5)) + " left";
            }
        }
    }
    return line;
}

void progress_start_on(Progress& progress, std::FILE* out, bool enabled, const std::string& label,
                       const char* unit, uint64_t total, int64_t now_ns) {
    progress.out = out;
    progress.enabled = enabled;
    progress.shown = false;
    progress.label = label;
    progress.unit = unit;
    progress.total = total;
    progress.started_ns = now_ns;
    progress.next_draw_ns = now_ns + kQuietStartNs;
    progress.looked_at = 0;
}

void progress_start(Progress& progress, const std::string& label, const char* unit,
                    uint64_t total) {
    progress_start_on(progress, stderr, isatty(STDERR_FILENO) == 1, label, unit, total,
                      progress_clock_ns());
}

bool progress_due_at(Progress& progress, uint64_t count, int64_t now_ns) {
    if (!progress.enabled) return false;
    progress.looked_at = count;
    return now_ns >= progress.next_draw_ns;
}

bool progress_due(Progress& progress, uint64_t count) {
    if (!progress.enabled) return false;
    if (count >= progress.looked_at && count - progress.looked_at < kCountsPerLook) return false;
    return progress_due_at(progress, count, progress_clock_ns());
}

void progress_draw_at(Progress& progress, uint64_t count, uint64_t done, int64_t now_ns) {
    if (!progress.enabled) return;
    show_line(progress.out, progress_line(progress.label, progress.unit, count, done,
                                          progress.total, now_ns - progress.started_ns));
    progress.shown = true;
    progress.next_draw_ns = now_ns + kRedrawIntervalNs;
}

void progress_draw(Progress& progress, uint64_t count, uint64_t done) {
    progress_draw_at(progress, count, done, progress_clock_ns());
}

void progress_note(Progress& progress, const std::string& note) {
    if (!progress.shown) return;
    show_line(progress.out, progress.label + ": " + note);
}

void progress_finish(Progress& progress) {
    if (progress.shown) {
        std::fprintf(progress.out, "\r%s", kEraseToEnd);
        std::fflush(progress.out);
    }
    progress.shown = false;
    progress.enabled = false;
}
