// The command driver of plova: allocates the user record, shows the banner,
// opens bbsusr.dat in the current directory and runs at most one command
// chosen by the switch in argv[1]. The exit status is always 1; fatal errors
// end the program elsewhere (90, or 80 for a second catastrophe).
#include "console/console.h"
#include "record/record.h"
#include "runtime/guarded_alloc.h"
#include "text/strings.h"
#include "utility/utility.h"

int main(int argc, char** argv) {
    // Failing allocation goes to the out-of-memory screen and never returns.
    user_record = static_cast<uint8_t*>(guarded_zeroed_alloc(kUserRecordLength));

    screen_printf("Corvane Utilities v1.0\n");
    screen_printf("Copyright (c) Corvane Software. User class lists and reports.\n");

    // Opened before any argument is looked at: every run needs the record
    // manager and the user file, the help screen included.
    user_file = open_record_file(kUserFileName, kUserRecordLength);
    select_record_file(user_file);
    scan_done = 0;

    if (argc < 2) {
        screen_printf("Wrong number of arguments! Commands not recognized!\n");
        screen_printf("Use -? as first command argument for help screen\n");
        return 1;
    }
    if (same_text(argv[1], "-?")) {
        show_help_screen();
        return 1;
    }
    if (argc == 6 && same_text(argv[1], "-DL")) {
        write_distribution_list(argv[2], argv[3], argv[4], argv[5]);
        return 1;
    }
    if (argc == 4 && same_text(argv[1], "-CR")) {
        write_class_report(argv[2], argv[3]);
        return 1;
    }
    return 1; // anything else: the banner alone
}
