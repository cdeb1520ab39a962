// userfile compact: a user file of records stored whole, or of an older
// format, rewritten into this version's compressed one, through the record manager's rewrite
// (userfile/maintenance.h). No module state.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tools/userfile/command_table.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/maintenance.h"
#include "userfile/user_file.h"

namespace {

void print_problem(const char* line, void* context) {
    std::printf("%s: new file: %s\n", static_cast<const char*>(context), line);
}

} // namespace

const char* const kCompactHelp =
    "usage: userfile compact FILE\n"
    "Rewrites FILE, a user file whose records are stored whole, or one of an\n"
    "older format (as 'userfile check' tells), into the compressed format of\n"
    "this version (format 4): every record, its position and its keys as they\n"
    "were, its bytes coded, each key's entries in a table of their own. The new\n"
    "file is made beside FILE as FILE.compact, checked whole, then renamed over\n"
    "FILE with its permissions; until then FILE is untouched, and a failure\n"
    "leaves it so. FILE must not be open in another program. A file that is\n"
    "compressed already, with no free pages (a file brought to format 4 keeps\n"
    "its old pages free), is left as it is.\n";

Outcome command_compact(const CommandCall& call) {
    const char* name = call.operands[0];
    std::string host;
    struct stat info;
    if (!host_path_of(name, host) || stat(host.c_str(), &info) != 0) {
        return failed("%s: no such file", name);
    }
    std::string error;
    UserFileCompaction result{};
    if (!compact_user_file(host, error, result, print_problem, const_cast<char*>(name))) {
        return failed("%s: %s; the file is as it was", name, error.c_str());
    }
    if (result.already) {
        std::printf("%s: compressed already (format 4), left as it is\n", name);
        return done();
    }
    std::printf("%s: %ld record%s rewritten compressed (format 4): %lld bytes, %lld before\n",
                name, result.records, result.records == 1 ? "" : "s", result.after, result.before);
    return done();
}
