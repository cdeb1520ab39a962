// The files a command of userfile is named, checked before it opens any:
// a user file, CSV or save file it reads must be a regular file (a FIFO, a
// device or a folder is refused with its kind named, at once, so nothing
// waits on a FIFO), and an output must never be a file the command reads.
// And the output a command writes: standard output for "-", else a whole
// output beside its target (platform/whole_output.h), so that the target
// holds all of it or stays as it was. Each output keeps its own state.
#pragma once

#include <cstdio>

#include "platform/whole_output.h"
#include "tools/userfile/userfile_common.h"

// done() when the DOS or host name `name` names a regular file or nothing
// at all; else failed("NAME: a FIFO, not MEANT"), `meant` saying what was
// meant ("a CSV file", "a save file"); a user file is refused as the record
// manager's refusal of it is told (open_refusal_text, status 30: "NAME: a
// FIFO, not a record file (status 30)"), without opening it.
Outcome refuse_unless_regular(const char* name, const char* meant);

// What refuse_unless_regular means for a user file.
inline constexpr const char* kUserFileMeant = "a user file";

// The two files a command that adds records reads: the user file `name`
// (regular and there, else its refusal or no_such_file) and `input`, "-"
// for standard input or else a regular file, `meant` saying what it is ("a
// CSV file", "a save file"). done() when both may be read.
Outcome refuse_unfit_inputs(const char* name, const char* input, const char* meant);

// done() unless the names `output` and `input` lead to one file (whatever
// their spelling, case, drive letter or links); else failed("cannot write
// OUTPUT: it is INPUT itself; nothing was written").
Outcome refuse_output_on_input(const char* output, const char* input);

// The output of export or save. The destructor gives up an output still
// open (a catastrophe on the way), so no temporary is left behind.
class CommandOutput {
public:
    CommandOutput() = default;
    CommandOutput(const CommandOutput&) = delete;
    CommandOutput& operator=(const CommandOutput&) = delete;
    ~CommandOutput();

    // Opens the output `name` (null or "-": standard output) of a command
    // that reads `input`: `name` is refused when it is `input` itself; a
    // FIFO or a device is written in place. Failed, saying why ("cannot
    // write NAME: Is a directory"), when nothing was opened.
    Outcome open(const char* name, const char* input);

    // Where the bytes go (binary); null before open.
    std::FILE* stream() const { return stream_; }
    // True once a write to the stream failed: a writer stops there.
    bool write_failed() const { return stream_ != nullptr && std::ferror(stream_) != 0; }

    // Ends the output. With `complete` (every byte was handed over), done()
    // when all of it reached the target; else, or when it did not, the
    // temporary is removed (the target stays as it was) and, with
    // `complete`, failed("cannot write NAME: REASON; nothing was written").
    Outcome close(bool complete);

private:
    const char* name_ = nullptr;
    std::FILE* stream_ = nullptr;
    bool to_stdout_ = false;
    WholeOutput whole_{};
};
