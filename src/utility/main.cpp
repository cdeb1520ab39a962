// The command driver of plova: allocates the user record, shows the banner,
// opens bbsusr.dat in the current directory and runs at most one command
// chosen by the switch in argv[1]. The exit status is always 1; fatal errors
// end the program elsewhere (90, or 80 for a second catastrophe).
//
// Before all that, a Linux user's "plova --help" or "plova --version" (that
// word alone, in lower case) is answered on standard output with status 0,
// as the GNU conventions ask; nothing else is done then. No DOS switch is
// spelt so, and every other command line (--HELP, --help with more
// arguments, an abbreviation) takes the DOS path as it always did.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "record/record.h"
#include "runtime/guarded_alloc.h"
#include "text/strings.h"
#include "utility/utility.h"

namespace {

// The GNU conventions' two options, alone on the command line.
const char* const kHelpOption = "--help";
const char* const kVersionOption = "--version";

const char* const kVersionText = "plova (Corvane Utilities) " CORVANE_VERSION_TEXT "\n";
const char* const kHelpText =
    "usage: plova -DL CLASS KEY CHARGE PATH\n"
    "       plova -CR CLASS PATH\n"
    "       plova -?\n"
    "Writes the distribution list PATH.DIS (-DL) or the class report PATH (-CR)\n"
    "of the users of CLASS in bbsusr.dat, in the current folder, as the DOS\n"
    "program did: its texts on the emulated screen, its failures in PLOVAERR.LOG.\n"
    "-? shows the help screen. Switches match without regard to case.\n"
    "\n"
    "Options (alone, as written here):\n"
    "      --help              show this help and exit\n"
    "      --version           show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0    --help or --version\n"
    "  1    every DOS command line, a written export included (as on DOS)\n"
    "  80   a second fatal error in one run\n"
    "  90   a fatal error: the catastrophe box, logged in CATASTRO.TXT\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kHelpOption) == 0) {
        std::fputs(kHelpText, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], kVersionOption) == 0) {
        std::fputs(kVersionText, stdout);
        return 0;
    }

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
