// The call's wait for other programs' locks (lock_wait.h).
//
// Module state:
//   wait  the current call's wait: not begun at load and at the start of
//         every call (lock_wait_begin_call)
#include "recman/lock_wait.h"

#include <ctime>

namespace {

struct Wait {
    bool begun;          // the call has waited
    int64_t deadline;    // on the call's clock, microseconds
    int64_t sleep_extra; // microseconds sleeps said they took beyond the clock's
};
Wait wait = {};

// The call's clock: the monotonic clock plus what skipped sleeps stood for.
int64_t call_clock() { return lock_wait_clock() + wait.sleep_extra; }

} // namespace

int64_t lock_wait_clock() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void lock_wait_begin_call() { wait = Wait{}; }

int lock_wait_allow(int microseconds) {
    int64_t now = call_clock();
    if (!wait.begun) {
        wait.begun = true;
        wait.deadline = now + kLockWaitMicroseconds;
    }
    if (now >= wait.deadline) return 0;
    int64_t left = wait.deadline - now;
    return left < microseconds ? static_cast<int>(left) : microseconds;
}

void lock_wait_slept(int said, int64_t took) {
    if (said > took) wait.sleep_extra += said - took;
}
