// userfile check: runs the record manager's whole-file check (through the
// user-file layer, userfile/maintenance.h) and prints what it found, one line
// per problem with the place it lies at (a record's position, a page, a key,
// the file), then a summary line. No module state.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tools/userfile/command_files.h"
#include "tools/userfile/command_table.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/maintenance.h"
#include "userfile/user_file.h"

namespace {

void print_problem(const char* line, void* context) {
    std::printf("%s: %s\n", static_cast<const char*>(context), line);
}

// The line that names the file's format, when the check could read it.
void print_format(const char* name, const UserFileCheck& summary) {
    if (summary.format == 0) return;
    if (summary.compressed) {
        std::printf("%s: format %d, records stored compressed\n", name, summary.format);
    } else {
        std::printf("%s: format %d, records stored whole ('userfile compact' makes it smaller)\n",
                    name, summary.format);
    }
}

} // namespace

const char* const kCheckHelp =
    "Checks FILE whole: its size against its header, its specification, every\n"
    "page (SQLite's integrity check), every record's checksum, every key entry\n"
    "against the record it points at and every record against its key entries,\n"
    "each key's number of entries against the records and the counts Stat\n"
    "answers against the records. Prints\n"
    "one line per problem with where it lies ('position N' is a record's\n"
    "physical position, as Get Position gives it), then a summary line and the\n"
    "file's format and whether its records are stored compressed (files made\n"
    "before compression store them whole: 'userfile compact' rewrites one). Exit\n"
    "status 0 for a sound file, 1 for a damaged one or one that cannot be read.\n";

Outcome command_check(const CommandCall& call) {
    const char* name = call.operands[0];
    // A FIFO would hold the check up for ever, waiting for a writer.
    Outcome refused = refuse_unless_regular(name, kUserFileMeant);
    if (refused.ending != Ending::kDone) return refused;
    std::string host;
    struct stat info;
    if (!host_path_of(name, host) || stat(host.c_str(), &info) != 0) {
        return no_such_file(name);
    }
    UserFileCheck summary = check_user_file(host, print_problem, const_cast<char*>(name));
    if (!summary.readable) return failed("%s: cannot be checked", name);
    if (summary.problems == 0) {
        std::printf("%s: %ld record%s, sound\n", name, summary.records,
                    summary.records == 1 ? "" : "s");
        print_format(name, summary);
        return done();
    }
    std::printf("%s: %ld record%s, %ld problem%s\n", name, summary.records,
                summary.records == 1 ? "" : "s", summary.problems,
                summary.problems == 1 ? "" : "s");
    print_format(name, summary);
    // A damaged file: told on standard output only.
    return {Ending::kFailed, std::string(), std::string()};
}
