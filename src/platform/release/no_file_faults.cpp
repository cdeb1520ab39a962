// The file services' fault hooks of the installed library (libcorvane.a):
// file_faults.cpp, which fails chosen file operations on a test's demand,
// serves this tree's tests only and stays out of the archive. Here no file
// operation ever fails on purpose, and the test interface's file faults
// (test_fail_file_operation and its counts) are absent; the observer of
// injected faults stays, since the allocation faults still report to it.
//
// Module state: observer: called at each injected allocation fault; null at load.
#include "platform/machine_internal.h"
#include "platform/machine_test.h"

namespace {

void (*observer)();

} // namespace

int files_injected_fault(FileOperation, const char*) {
    return 0;
}

void faults_observe_injection() {
    if (observer != nullptr) observer();
}

void test_set_fault_observer(void (*new_observer)()) {
    observer = new_observer;
}
