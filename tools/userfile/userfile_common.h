// What the commands of userfile share: the row of the command table, how a
// command ends (the one way it fails: an Outcome, turned into a message and
// an exit status by finish_command alone), opening a user file with the
// user's mistakes told, and the words for a status the record manager may
// answer while a command writes. No module state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/record.h"

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRecordManager = 90;

// ------------------------------------------------------------- outcomes

enum class Ending {
    kDone,          // exit 0
    kFailed,        // exit 1
    kUsage,         // exit 2: a command line the table refuses
    kRecordManager, // exit 90: the record layer's catastrophe
};

// How a command ended. `message` is told on standard error, each of its
// lines after "userfile: " (nothing when it is empty); a usage error also
// shows `help` after it. `output` (--help, --version) goes to standard
// output first.
struct Outcome {
    Ending ending;
    std::string message;
    std::string help;
    std::string output = std::string();
};

// The exit statuses as --help and the manual list them: "  N  meaning" lines.
std::string exit_status_text();

// The command succeeded.
Outcome done();
// The command succeeded after printing `text` on standard output (--help, --version).
Outcome done_printing(const std::string& text);
// The command failed: `format` and its arguments as printf makes them.
Outcome failed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A command line refused with `message`, followed by `help`.
Outcome usage_error(const std::string& message, const std::string& help);
// The record layer's catastrophe: its text, line by line, trailing blanks and
// empty lines left out.
Outcome record_manager_failure();

// Prints `outcome.output` on standard output and closes it, then tells
// `outcome` (its message on standard error) and returns its exit status; a
// done command whose standard output could not be written fails with the
// reason instead. The only place a
// command's failure reaches the user.
int finish_command(const Outcome& outcome);

// "userfile: " and `format` with its arguments, on standard error, for a
// warning while a command goes on.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ------------------------------------------------------------ the table

// An option of a command: NAME=VALUE or NAME VALUE (or an unambiguous
// abbreviation of NAME), VALUE a whole number from `low` to `high`; `start`
// when it is not given. Anything else is refused with `refusal`.
struct CommandOption {
    const char* name;  // "--record-length"
    const char* value; // the value's name in the usage: "N"
    long low;
    long high;
    long start;
    const char* refusal;
    const char* help; // its line in the command's --help
};

// A command line as the table checked it: the operands, and the option's value.
struct CommandCall {
    std::vector<const char*> operands;
    long option;
};

using CommandHandler = Outcome (*)(const CommandCall& call);

// One row of the command table: the usage line of the top help is "  NAME
// SYNOPSIS [OPTION=VALUE]" then `summary`; `least` to `most` operands are
// taken.
struct Command {
    const char* name;
    const char* synopsis; // the operands
    const char* summary;
    std::size_t least;
    std::size_t most;
    const CommandOption* option; // null: none
    CommandHandler run;
    const char* help; // what `userfile NAME --help` says between its usage
                      // line and its options, ending in a line end
};

// "NAME OPERANDS [--OPTION=VALUE]": a command's call as the usage shows it.
std::string command_synopsis(const Command& command);
// The top usage text, made from the table (command_table.h).
std::string usage_text();
// `userfile NAME --help`: the usage line, the row's help, its options and
// the exit statuses.
std::string command_help(const Command& command);
// `--version`: the program, its package and version, one line.
std::string version_text();
// Runs the command line of userfile (argv[1] the command) through the table.
Outcome run_command_line(int argc, char** argv);

// ------------------------------------------------------------- the file

// True when the DOS or host name `name` names an existing file.
bool file_exists(const char* name);

// The failure for a name that names no file: "NAME: no such file", or the
// system's reason when it is another (a loop of links, a name too long).
Outcome no_such_file(const char* name);

// Opens a user file as the current record file with its own record length
// in `mode`. Null with the failure in `outcome` when it does not exist, is
// no regular file (a FIFO, a device, a folder: refused before anything opens
// it), is not a user file or the record manager refuses it for what it is
// (one line: the name, the reason, the status); an unexpected record-manager
// failure ends in the catastrophe.
RecordFile* open_user_file_or_fail(const char* name, int16_t mode, Outcome& outcome);

// "NAME: REASON (status N)" for an Open of `name` refused with `status`.
std::string open_refusal_text(const char* name, int16_t status);

// The failure of an import or load into a damaged file: the record after
// position `after` (0: the first) is damaged, nothing was `done` (imported,
// loaded).
Outcome damaged_file(const char* name, long after, const char* done);

// What the user is told for `status`, e.g. "the disk is full (status 18)".
std::string status_text(int16_t status);
