// The user file and the class scan: the driver's state (user_record,
// user_file, scan_done, class_arg) and the walk over every record that both
// commands share (each record decoded by the user-file layer's codec).
//
// Module state (as at program load):
//   user_record  null until main allocates the 338-byte zero-filled buffer
//   user_file    null until main opens bbsusr.dat
//   scan_done    0; set to 1 once the scan reaches the end of the file
//   class_arg    empty; the class argument of the command being run
#include "utility/utility.h"

uint8_t* user_record = nullptr;
RecordFile* user_file = nullptr;
int16_t scan_done = 0;
char class_arg[kClassArgSize] = {};

ScanOutcome scan_class_members(const char* wanted_class, OutputFile* output,
                               HeaderWriter write_header, MemberWriter write_member) {
    if (!step_record(user_record, kOpStepFirst)) {
        return ScanOutcome::empty; // output stays open and empty, the file open
    }
    write_header(output);
    const ClassTest wanted = class_test(wanted_class);
    while (!scan_done) {
        if (class_test_passes(wanted, user_record)) {
            write_member(output, read_user_account(user_record));
        }
        if (!step_record(user_record, kOpStepNext)) {
            scan_done = 1;
            close_record_file(user_file);
            // A write that failed on the way, or the last one at the close,
            // must not pass as a complete file.
            return close_output_file(output) ? ScanOutcome::done : ScanOutcome::write_failed;
        }
    }
    return ScanOutcome::done;
}
