// The wait of one record-manager call for other programs' locks: one
// deadline per call, 2 seconds on the monotonic clock from the first time the
// call waits, whether SQLite's busy handler or SQLite itself (its write-ahead
// log's retries) sleeps. Every sleep of the engine's connections goes
// through the read-ahead VFS (read_ahead.h), which asks here how long it may
// sleep. A sleep that says it took longer than the clock saw (a test's VFS
// skips them) moves the call's clock on by the difference, so that the
// deadline comes after the same sleeps as it would for real.
// Only src/recman includes this.
#pragma once

#include <cstdint>

// The wait: 2 seconds.
inline constexpr int64_t kLockWaitMicroseconds = 2000 * 1000;

// A new call begins: its wait has not begun.
void lock_wait_begin_call();

// A sleep of `microseconds` is asked for: begins the call's wait if it has
// not begun; the microseconds the sleep may take (0 once the deadline has
// passed).
int lock_wait_allow(int microseconds);

// After such a sleep: `said` what the sleep answered it slept, `took` the
// microseconds the monotonic clock saw go by.
void lock_wait_slept(int said, int64_t took);

// The monotonic clock, in microseconds.
int64_t lock_wait_clock();
