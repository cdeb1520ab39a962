// The start of a test build of a program: linked into plova-faults and
// userfile-faults beside the program's own main, it installs the SQLite
// fault wrappers and arms the one fault CORVANE_TEST_FAULT describes
// (fault_setting.h) before main runs, and appends "injected" to the file
// CORVANE_TEST_FAULT_REPORT names each time the fault is injected, so the
// test knows the fault was reached even when the program ends in a
// catastrophe or is killed. Waits return at once, so the exploding box of
// a catastrophe costs no time; a run that hangs is ended after a minute.
//
// Module state: report_path, the report file's name (empty: no report).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/fault_setting.h"

namespace {

char report_path[4096];

// Appends one line to the report with plain system calls, which no fault
// counts.
void report_injection() {
    if (report_path[0] == '\0') return;
    int saved = errno;
    int fd = ::open(report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        static const char kLine[] = "injected\n";
        ssize_t ignored = ::write(fd, kLine, sizeof kLine - 1);
        (void)ignored;
        ::close(fd);
    }
    errno = saved;
}

bool parse_sqlite_operation(const char* name, support::SqliteOperation* operation) {
    using support::SqliteOperation;
    for (SqliteOperation candidate :
         {SqliteOperation::read, SqliteOperation::write, SqliteOperation::sync,
          SqliteOperation::truncate, SqliteOperation::lock, SqliteOperation::open}) {
        if (std::strcmp(name, support::sqlite_operation_name(candidate)) == 0) {
            *operation = candidate;
            return true;
        }
    }
    return false;
}

bool parse_sqlite_files(const char* name, support::SqliteFiles* files) {
    using support::SqliteFiles;
    for (SqliteFiles candidate :
         {SqliteFiles::any, SqliteFiles::database, SqliteFiles::log, SqliteFiles::journal}) {
        if (std::strcmp(name, support::sqlite_files_name(candidate)) == 0) {
            *files = candidate;
            return true;
        }
    }
    return false;
}

bool parse_file_operation(const char* name, FileOperation* operation) {
    for (FileOperation candidate : {FileOperation::kOpen, FileOperation::kRead, FileOperation::kWrite,
                                    FileOperation::kClose, FileOperation::kFind}) {
        if (std::strcmp(name, support::file_operation_name(candidate)) == 0) {
            *operation = candidate;
            return true;
        }
    }
    return false;
}

// Arms the fault of `setting`; false when it does not parse.
bool arm(const char* setting) {
    char kind[32] = "";
    char operation[32] = "";
    char name[256] = "";
    unsigned nth = 0;
    int error = 0;
    int system_error = 0;
    int persistent = 0;
    if (std::sscanf(setting, "%31s", kind) != 1) return false;
    if (std::strcmp(kind, "sqlite") == 0) {
        support::SqliteFault fault;
        if (std::sscanf(setting, "%*s %31s %u %d %d %d %255s", operation, &nth, &error,
                        &system_error, &persistent, name) != 6 ||
            !parse_sqlite_operation(operation, &fault.operation) ||
            !parse_sqlite_files(name, &fault.files)) {
            return false;
        }
        fault.nth = nth;
        fault.error = error;
        fault.system_error = system_error;
        fault.persistent = persistent != 0;
        support::arm_sqlite_fault(fault);
        return true;
    }
    if (std::strcmp(kind, "file") == 0) {
        FileOperation file_operation;
        if (std::sscanf(setting, "%*s %31s %u %d %d %255s", operation, &nth, &system_error,
                        &persistent, name) != 5 ||
            !parse_file_operation(operation, &file_operation)) {
            return false;
        }
        test_fail_file_operation(file_operation, nth, system_error, persistent != 0,
                                 std::strcmp(name, "-") == 0 ? nullptr : name);
        return true;
    }
    if (std::strcmp(kind, "alloc") == 0 || std::strcmp(kind, "sqlite-alloc") == 0) {
        if (std::sscanf(setting, "%*s %u %d", &nth, &persistent) != 2) return false;
        if (kind[0] == 'a') {
            test_fail_allocation(nth, persistent != 0);
        } else {
            support::arm_sqlite_allocation_fault(nth, persistent != 0);
        }
        return true;
    }
    return false;
}

// A run that hangs is a fault of its own: it ends with SIGALRM.
constexpr unsigned kMostSeconds = 60;

bool arm_from_environment() {
    alarm(kMostSeconds);
    support::install_sqlite_faults();
    const char* report = std::getenv(support::kFaultReportVariable);
    if (report != nullptr && std::strlen(report) < sizeof report_path) {
        std::strcpy(report_path, report);
    }
    // The box of every catastrophe opens at once.
    test_skip_waits(true);
    support::set_sqlite_fault_observer(report_injection);
    test_set_fault_observer(report_injection);
    const char* setting = std::getenv(support::kFaultVariable);
    if (setting == nullptr || setting[0] == '\0') return true;
    if (!arm(setting)) {
        std::fprintf(stderr, "fault_arming: cannot read %s=%s\n", support::kFaultVariable,
                     setting);
        std::_Exit(125);
    }
    return true;
}

[[maybe_unused]] const bool armed = arm_from_environment();

} // namespace
