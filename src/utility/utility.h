// The utility's commands: the driver's state (the user record, the user file,
// the scan flag and the class argument), the help screen, the class scan over
// bbsusr.dat, the output file and the distribution list and class report
// writers, and the error log. main (main.cpp) holds the driver itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "record/record.h"
#include "userfile/user_account.h"

// ------------------------------------------------------------ sizes and names

inline constexpr const char* kUserFileName = "bbsusr.dat";
inline constexpr int kClassArgSize = 15;   // 14 characters and the zero
inline constexpr int kListKeySize = 15;    // 14 characters and the zero
inline constexpr int kListChargeSize = 26; // 25 characters and the zero
inline constexpr int kListPathSize = 65;   // 60 characters, ".DIS" and the zero
inline constexpr int kReportPathSize = 65; // 64 characters and the zero
inline constexpr const char* kListExtension = ".DIS";
inline constexpr const char* kErrorLogName = "PLOVAERR.LOG";

// --------------------------------------------------------- the driver's state

// The buffer every user record is read into: kUserRecordLength bytes, made
// zero-filled by main before anything else and never released.
extern uint8_t* user_record;
// The RecordFile of bbsusr.dat, opened by main.
extern RecordFile* user_file;
// Set by the class scan when it reaches the end of the user file.
extern int16_t scan_done;
// The class argument of either command, as typed.
extern char class_arg[kClassArgSize];

// ------------------------------------------------------------------ the scan

enum class ScanOutcome {
    empty,        // the file holds no record; nothing written, nothing closed
    done,         // every record seen; user file and output closed
    write_failed, // as done, but a write to the output or its close failed
};

struct OutputFile;
using HeaderWriter = void (*)(OutputFile* output);
using MemberWriter = void (*)(OutputFile* output, const UserAccount& account);

// Walks the current file (the user file) in physical order and writes the
// header once after the first record, then one member line for each record
// whose class equals `wanted_class` (letters A-Z matched without case; the
// class is tested in the record and only members are decoded). At the end of
// the file sets scan_done, closes the user file, then closes `output`
// (close_output_file).
ScanOutcome scan_class_members(const char* wanted_class, OutputFile* output,
                               HeaderWriter write_header, MemberWriter write_member);

// ------------------------------------------------------------ the output file

// The output file's buffer: the disk is written in pieces of this size.
inline constexpr std::size_t kOutputBufferSize = 65536;

// The output file of a command: a DOS file written in binary, 64 KB at a
// time, from buffers the writers build their lines in. Lines carry their
// own CR LF.
struct OutputFile {
    std::FILE* stream; // null while no output file is open
    std::size_t used;  // bytes of buffer not yet written to the file
    bool failed;       // a write to the file failed
    // The buffer being built: a piece to write, and room past it for the
    // request that fills it (2 * kOutputBufferSize bytes).
    char* buffer;
};

// Opens (creates or empties) the output file at DOS path `path`; null when it
// cannot be opened. One output file is open at a time; whatever its buffer
// holds when the process ends (a catastrophe) is written to the file.
OutputFile* open_output_file(const char* path);

// Room for `size` bytes (at most kOutputBufferSize) at the end of the buffer,
// a full 64 KB piece written to the file first. Nothing counts as written
// until output_commit.
char* output_room(OutputFile* output, std::size_t size);
// The bytes from the last output_room up to `end` belong to the file.
void output_commit(OutputFile* output, const char* end);

// Copies `length` bytes of `text` to `out`, each "\n" as CR LF as a DOS text
// stream writes it; `out` has room for 2 * length bytes. Returns the end.
char* put_dos_text(char* out, const char* text, std::size_t length);

// Puts the user id of `account` (read from a record, so its field is
// kUserIdRoom bytes) at `out` as put_dos_text does; `out` has room for
// 2 * kUserIdRoom bytes, all of which may be written (an id without a "\n"
// is copied in pieces, which may write past its end). Returns the id's end.
char* put_user_id(char* out, const UserAccount& account);

// Writes the zero-terminated `text` to `output`, each "\n" as CR LF.
void write_output_text(OutputFile* output, const char* text);

// Writes out what the buffer holds and closes the file. False when any write
// to it, or the close, failed: the file is then incomplete.
bool close_output_file(OutputFile* output);

// True when the DOS path `path` names the user file bbsusr.dat itself (the
// same file on the host, whatever the spelling, case, drive or link), which
// an output must never empty.
bool is_user_file(const char* path);

// ---------------------------------------------------------------- commands

void show_help_screen();
void write_distribution_list(const char* class_text, const char* key_text,
                             const char* charge_text, const char* path_text);
void write_class_report(const char* class_text, const char* path_text);

// Writes the report's data line for one member to `output` with the report's
// fixed columns (user id 30 wide, three figures 25 wide, days left 6 wide),
// ended by CR LF; a "\n" in the id is written as CR LF.
void write_report_line(OutputFile* output, const UserAccount& account);

// ---------------------------------------------------------------- error log

// The entries of PLOVAERR.LOG, one per failure a command meets.
enum ErrorCode : int16_t {
    kChargeNotNumber = 1,    // -DL: the charge holds a non-digit
    kListOpenFailed = 2,     // -DL: the list file cannot be opened
    kUserFileEmpty = 3,      // either: bbsusr.dat holds no record
    kReportOpenFailed = 4,   // -CR: the report file cannot be opened
    kListWriteFailed = 5,    // -DL: a write to the list file failed
    kReportWriteFailed = 6,  // -CR: a write to the report file failed
    kClassTooLong = 7,       // either: the class has more than 14 characters
    kKeyTooLong = 8,         // -DL: the key has more than 14 characters
    kChargeTooLong = 9,      // -DL: the charge has more than 25 characters
    kListPathTooLong = 10,   // -DL: the path has more than 60 characters
    kReportPathTooLong = 11, // -CR: the path has more than 64 characters
    kListIsUserFile = 12,    // -DL: the list file would be bbsusr.dat itself
    kReportIsUserFile = 13,  // -CR: the report file would be bbsusr.dat itself
};

// Appends the entry for `code` to PLOVAERR.LOG in the current directory,
// opening and closing it around the entry. An entry that names the output
// file reads `list_path` or `report_path`. A log that cannot be opened drops
// the entry.
void write_error_log(int16_t code);

// The output paths of the two commands, as they were (to be) opened.
extern char list_path[kListPathSize];
extern char report_path[kReportPathSize];
