// userfile: the user-file tool. Creates an empty user-account file, imports
// users from CSV, exports and lists them, moves its records in and out as the
// record manager's save files, backs it up, checks it and shows its
// statistics, all through the user-file layer and the record layer like any
// program of the library. The commands are rows of one table
// (command_table.cpp), each in its own NAME_command.cpp; the command line is
// read from the table (command_line.cpp); what the commands share, and the
// one way a command ends, is userfile_common.h.
//
// Module state: none beyond what main sets up; every command opens the file,
// works on it as the current record file and closes it.
#include <cstdlib>

#include "runtime/catastrophe.h"
#include "tools/userfile/userfile_common.h"

int main(int argc, char** argv) {
    // A Linux tool: its output is stdout and stderr. The emulated screen stays
    // off the terminal unless the user asks for it; a record-manager failure is
    // told on stderr from the catastrophe box's text.
    setenv("DOS_DISPLAY", "off", 0);
    Outcome outcome = done();
    int16_t resumed = with_recovery_point([&] { outcome = run_command_line(argc, argv); });
    if (resumed != 0) outcome = record_manager_failure();
    return finish_command(outcome);
}
