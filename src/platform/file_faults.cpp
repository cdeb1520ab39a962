// Faults a test injects into the DOS file services: the nth open, read,
// write, close or directory search (of any file, or of the files with one
// name) fails with a chosen errno, once or from then on. The streams and the
// directory search ask here before each operation, from any thread (a
// report's pieces are written from a second one): one lock keeps the fault
// and its counts.
//
// Module state (all off at load):
// - fault: the operation, its name (empty: any file), nth, errno and whether
//   it stays on after the nth; nth 0 means no fault;
// - seen: operations of that kind on matching files since the fault was set;
// - injected: failures handed out since the fault was set;
// - observer: called at each fault injected here or by the allocator, null.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/machine_internal.h"
#include "platform/machine_test.h"

namespace {

// Longest name a fault is limited to (a DOS 8.3 name fits with room to spare).
constexpr std::size_t kFaultNameSize = 64;

struct FileFault {
    FileOperation operation;
    char name[kFaultNameSize];
    unsigned nth;
    int error;
    bool persistent;
};

std::mutex fault_lock; // over fault, seen and injected
FileFault fault;
unsigned seen;
unsigned injected;
void (*observer)();

// The last part of a host or DOS path.
const char* last_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (dos_is_separator(*p) || *p == ':') name = p + 1;
    return name;
}

bool same_name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (dos_upper(*a) != dos_upper(*b)) return false;
    return *a == *b;
}

} // namespace

// A null path (a directory search) counts whatever the fault's name.
int files_injected_fault(FileOperation operation, const char* path) {
    int error;
    {
        std::lock_guard<std::mutex> held(fault_lock);
        if (fault.nth == 0 || operation != fault.operation) return 0;
        if (fault.name[0] != '\0' && path != nullptr && !same_name(last_part(path), fault.name))
            return 0;
        ++seen;
        if (seen < fault.nth || (seen > fault.nth && !fault.persistent)) return 0;
        ++injected;
        error = fault.error;
    }
    faults_observe_injection(); // outside the lock: the observer may use files
    return error;
}

void faults_observe_injection() {
    if (observer != nullptr) observer();
}

void test_set_fault_observer(void (*new_observer)()) {
    observer = new_observer;
}

void test_fail_file_operation(FileOperation operation, unsigned nth, int error, bool persistent,
                              const char* name) {
    std::lock_guard<std::mutex> held(fault_lock);
    fault = FileFault{};
    fault.operation = operation;
    fault.nth = nth;
    fault.error = error;
    fault.persistent = persistent;
    // A longer name is cut; it matches no DOS name either way.
    if (name != nullptr) std::snprintf(fault.name, sizeof fault.name, "%s", name);
    seen = 0;
    injected = 0;
}

unsigned test_file_operations_seen() {
    std::lock_guard<std::mutex> held(fault_lock);
    return seen;
}

unsigned test_file_faults_injected() {
    std::lock_guard<std::mutex> held(fault_lock);
    return injected;
}

void test_fail_next_file_write() {
    test_fail_file_operation(FileOperation::kWrite, 1, EIO);
}
