// The tools' progress display: the line's wording, when it is drawn (after a
// second, a few times a second, with a clock the test sets) and erased, and
// that nothing of it reaches a stream that is no terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/userfile/progress.h"

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMillisecond = 1000000;

// Everything written to `out` so far; `out` is closed.
std::string all_of(std::FILE* out) {
    std::rewind(out);
    std::string text;
    char chunk[256];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, out)) > 0) text.append(chunk, got);
    std::fclose(out);
    return text;
}

TEST(ProgressLine, SaysTheCountItsRateAndWithATotalPercentAndTimeLeft) {
    struct Row {
        const char* unit;
        uint64_t count, done, total;
        int64_t elapsed_ns;
        std::string line;
    };
    // clang-format off
    const Row rows[] = {
        {"rows", 1234567, 500, 1000, 2 * kSecond,
         "importing: 1,234,567 rows, 617,283 rows/s, 50%, 0:02 left"},
        {"rows", 10, 0, 0, kSecond, "importing: 10 rows, 10 rows/s"},             // total unknown
        {"rows", 1, 1, 0, kSecond, "importing: 1 row, 1 rows/s"},
        {"pages", 1, 1, 0, kSecond, "importing: 1 page, 1 pages/s"},
        {"rows", 100, 0, 1000, kSecond, "importing: 100 rows, 100 rows/s, 0%"},   // nothing done yet
        {"rows", 999, 1000, 1000, 3 * kSecond, "importing: 999 rows, 333 rows/s, 100%, 0:00 left"},
        {"rows", 5, 2000, 1000, kSecond, "importing: 5 rows, 5 rows/s, 100%, 0:00 left"},  // past it
        {"rows", 70, 1, 100, 40 * kSecond, "importing: 70 rows, 1 rows/s, 1%, 1:06:00 left"},
        {"rows", 0, 0, 0, 0, "importing: 0 rows"},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(progress_line("importing", row.unit, row.count, row.done, row.total,
                                row.elapsed_ns),
                  row.line);
    }
}

TEST(Progress, ShowsAfterASecondAFewTimesASecondAndIsErased) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Progress progress;
    const int64_t start = 5 * kSecond;
    progress_start_on(progress, out, true, "backing up users.dat", "pages", 10, start);
    EXPECT_FALSE(progress_due_at(progress, 1, start + 500 * kMillisecond)); // too early
    ASSERT_TRUE(progress_due_at(progress, 5, start + 1200 * kMillisecond));
    progress_draw_at(progress, 5, 5, start + 1200 * kMillisecond);
    EXPECT_FALSE(progress_due_at(progress, 6, start + 1300 * kMillisecond)); // too soon after
    ASSERT_TRUE(progress_due_at(progress, 7, start + 1500 * kMillisecond));
    progress.total = 8; // the work can grow (a backup that starts over)
    progress_draw_at(progress, 7, 7, start + 1500 * kMillisecond);
    progress_finish(progress);
    EXPECT_FALSE(progress_due_at(progress, 8, start + 3 * kSecond)); // over
    progress_draw_at(progress, 8, 8, start + 3 * kSecond);
    EXPECT_EQ(all_of(out),
              "\rbacking up users.dat: 5 pages, 4 pages/s, 50%, 0:01 left\x1b[K"
              "\rbacking up users.dat: 7 pages, 4 pages/s, 87%, 0:00 left\x1b[K"
              "\r\x1b[K");
}

TEST(Progress, ANoteTakesThePlaceOfTheCountsWhileALineIsShown) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Progress progress;
    progress_start_on(progress, out, true, "importing into u.dat", "rows", 0, 0);
    progress_note(progress, "storing"); // nothing shown yet: no note either
    progress_draw_at(progress, 3, 3, 2 * kSecond);
    progress_note(progress, "storing 3 users");
    progress_finish(progress);
    EXPECT_EQ(all_of(out),
              "\rimporting into u.dat: 3 rows, 1 rows/s\x1b[K"
              "\rimporting into u.dat: storing 3 users\x1b[K"
              "\r\x1b[K");
}

TEST(Progress, NothingReachesAStreamThatIsNoTerminal) {
    // A file given as standard error is no terminal, whatever the time.
    int saved = dup(STDERR_FILENO);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_GE(dup2(fileno(out), STDERR_FILENO), 0);
    Progress progress;
    progress_start(progress, "exporting", "rows", 100);
    EXPECT_FALSE(progress.enabled);
    for (uint64_t rows = 0; rows < 100000; rows += 1000) {
        EXPECT_FALSE(progress_due(progress, rows));
        EXPECT_FALSE(progress_due_at(progress, rows, progress_clock_ns() + 10 * kSecond));
    }
    progress_draw(progress, 10, 10);
    progress_note(progress, "storing");
    progress_finish(progress);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(all_of(out), "");
}

} // namespace
