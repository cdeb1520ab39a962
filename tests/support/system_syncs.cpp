// The sync wrappers of system_syncs.h: this program's own fsync, fdatasync
// and sync_file_range, which the linker prefers to the C library's; each
// tells the observer, asks whether the armed fault falls on it, and calls
// the C library's function (found once through dlsym) when it does not.
//
// Module state (one test thread; the syncs of other threads pass the same
// way):
//   observer  told of each sync (empty: none)
//   fault     the armed fault (nth 0: none)
//   seen      syncs that counted towards it since the last arming
//   injected  syncs failed since the last arming
#include "support/system_syncs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

namespace support {

namespace {

std::function<void(const SyncCall&)> observer;
SyncFault fault;
unsigned seen = 0;
unsigned injected = 0;

// The C library's function `name`.
template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Before a sync of `fd`: tells the observer, then the errno the sync must
// fail with, or 0.
int before_sync(int fd) {
    int saved = errno;
    struct stat info;
    bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    if (observer) {
        char link[64];
        char path[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = ::readlink(link, path, sizeof path - 1);
        path[length > 0 ? length : 0] = '\0';
        observer(SyncCall{path, folder});
    }
    errno = saved;
    if (fault.nth == 0) return 0;
    if (fault.target != SyncTarget::any && folder != (fault.target == SyncTarget::folder)) return 0;
    ++seen;
    if (seen < fault.nth || (seen > fault.nth && !fault.persistent)) return 0;
    ++injected;
    return fault.error;
}

} // namespace

void set_sync_observer(std::function<void(const SyncCall&)> new_observer) {
    observer = std::move(new_observer);
}

void arm_sync_fault(const SyncFault& armed) {
    fault = armed;
    seen = 0;
    injected = 0;
}

void disarm_sync_fault() { fault = SyncFault{}; }

unsigned sync_faults_injected() { return injected; }

} // namespace support

extern "C" {

int fsync(int fd) {
    static auto next = support::real<int (*)(int)>("fsync");
    if (int error = support::before_sync(fd)) {
        errno = error;
        return -1;
    }
    return next(fd);
}

int fdatasync(int fd) {
    static auto next = support::real<int (*)(int)>("fdatasync");
    if (int error = support::before_sync(fd)) {
        errno = error;
        return -1;
    }
    return next(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    static auto next = support::real<int (*)(int, off64_t, off64_t, unsigned int)>(
        "sync_file_range");
    if (int error = support::before_sync(fd)) {
        errno = error;
        return -1;
    }
    return next(fd, offset, count, flags);
}

} // extern "C"
