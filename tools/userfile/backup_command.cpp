// userfile backup: a user file copied while it is in use, through the record
// manager's online backup (userfile/maintenance.h), with the progress
// display. No module state.
#include <cstdint>
#include <string>

#include "tools/userfile/progress.h"
#include "tools/userfile/command_table.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/maintenance.h"
#include "userfile/user_file.h"

// Turns the two operands into host paths, refuses a destination that already exists, and opens and
// closes the source once as a test. Only then does it hand both paths to the record manager's
// backup, whose callback drives a progress display living on this function's stack. Each early
// refusal returns before the display starts.
const char* const kBackupHelp =
    "Copies the user file FILE to DEST, a new file, while other programs go on\n"
    "reading and writing FILE: the copy is FILE as it stood at one moment, and a\n"
    "writer waits a fraction of a second at most (about 0.15 s per million\n"
    "users). DEST must not exist (an existing file is never overwritten); it\n"
    "appears only once the copy is whole and on disk, and never when a record of\n"
    "FILE is damaged (the first one is named; exit status 1). What a backup killed\n"
    "before its end left (DEST.partial-PID-...) the next backup to DEST removes. On\n"
    "a terminal a progress line shows the pages copied.\n";

Outcome command_backup(const CommandCall& call) {
    const char* name = call.operands[0];
    const char* destination = call.operands[1];
    // The host paths go only to the backup call; messages, the existence test and the trial open
    // use the names as given.
    std::string source_path;
    std::string destination_path;
    if (!host_path_of(name, source_path)) return no_such_file(name);
    if (!host_path_of(destination, destination_path)) return failed("cannot write %s", destination);
    if (file_exists(destination)) return failed("%s: file already exists", destination);
    // The record manager says first whether FILE is a user file at all.
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeReadOnly, outcome);
    if (file == nullptr) return outcome;
    // The trial handle is not reused, since the backup takes paths.
    close_record_file(file);

    Progress progress;
    progress_start(progress, std::string("backing up ") + name, "pages", 0);
    std::string error;
    bool ok = back_up_user_file(source_path, destination_path, error,
                                [&progress](long done_pages, long total) {
                                    // The display started with a total of 0, so the total is set
                                    // here before anything is drawn: a call with (500, 2000) makes
                                    // it 2000 and pages 500.
                                    progress.total = static_cast<uint64_t>(total);
                                    uint64_t pages = static_cast<uint64_t>(done_pages);
                                    if (progress_due(progress, pages)) {
                                        progress_draw(progress, pages, pages);
                                    }
                                });
    // Runs on success and failure alike, ending the display before the outcome is returned.
    progress_finish(progress);
    // The text goes through "%s" because a percent sign in it, say from a file name, would
    // otherwise be read as a format.
    if (!ok) return failed("%s", error.c_str());
    return done();
}
