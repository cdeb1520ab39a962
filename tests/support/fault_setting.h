// One fault for a test build of a program (plova-faults, userfile-faults):
// the test puts it in the child's environment as CORVANE_TEST_FAULT, the
// program arms it before main (fault_arming.cpp), and each time the fault is
// injected one line "injected" is appended to the file named by
// CORVANE_TEST_FAULT_REPORT. The text is one line of words:
//   sqlite OPERATION NTH ERROR ERRNO PERSISTENT FILES   a SQLite file fault
//   file OPERATION NTH ERRNO PERSISTENT NAME            a DOS file fault (NAME - : any)
//   alloc NTH PERSISTENT                                a guarded allocation
//   sqlite-alloc NTH PERSISTENT                         a SQLite allocation
#pragma once

#include <string>

#include "platform/machine_test.h"
#include "support/sqlite_faults.h"

namespace support {

inline constexpr const char* kFaultVariable = "CORVANE_TEST_FAULT";
inline constexpr const char* kFaultReportVariable = "CORVANE_TEST_FAULT_REPORT";

inline const char* file_operation_name(FileOperation operation) {
    switch (operation) {
    case FileOperation::kOpen: return "open";
    case FileOperation::kRead: return "read";
    case FileOperation::kWrite: return "write";
    case FileOperation::kClose: return "close";
    case FileOperation::kFind: return "find";
    }
    return "?";
}

inline const char* sqlite_files_name(SqliteFiles files) {
    switch (files) {
    case SqliteFiles::any: return "any";
    case SqliteFiles::database: return "database";
    case SqliteFiles::log: return "log";
    case SqliteFiles::journal: return "journal";
    }
    return "?";
}

inline std::string fault_setting(const SqliteFault& fault) {
    return std::string("sqlite ") + sqlite_operation_name(fault.operation) + " " +
           std::to_string(fault.nth) + " " + std::to_string(fault.error) + " " +
           std::to_string(fault.system_error) + " " + (fault.persistent ? "1" : "0") + " " +
           sqlite_files_name(fault.files);
}

inline std::string file_fault_setting(FileOperation operation, unsigned nth, int error,
                                      bool persistent, const std::string& name = "-") {
    return std::string("file ") + file_operation_name(operation) + " " + std::to_string(nth) +
           " " + std::to_string(error) + " " + (persistent ? "1" : "0") + " " +
           (name.empty() ? "-" : name);
}

inline std::string allocation_fault_setting(unsigned nth, bool persistent = false) {
    return "alloc " + std::to_string(nth) + " " + (persistent ? "1" : "0");
}

inline std::string sqlite_allocation_fault_setting(unsigned nth, bool persistent = false) {
    return "sqlite-alloc " + std::to_string(nth) + " " + (persistent ? "1" : "0");
}

} // namespace support
