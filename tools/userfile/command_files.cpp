// The files a command is named, and its output (see command_files.h).
#include "tools/userfile/command_files.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "userfile/user_file.h"

namespace {

// What a kind of file that is not a regular file is called in a refusal of
// a CSV or a save file.
struct KindName {
    HostFileKind kind;
    const char* name;
};
// clang-format off
constexpr KindName kKindNames[] = {
    {HostFileKind::kDirectory, "a folder"},
    {HostFileKind::kFifo,      "a FIFO"},
    {HostFileKind::kDevice,    "a device"},
    {HostFileKind::kSocket,    "a socket"},
    {HostFileKind::kOther,     "not a regular file"},
};
// clang-format on

// The kind of what `name` names; kMissing when it cannot be resolved.
HostFileKind kind_of(const char* name) {
    std::string host;
    if (!host_path_of(name, host)) return HostFileKind::kMissing;
    return host_file_kind(host.c_str());
}

} // namespace

Outcome refuse_unless_regular(const char* name, const char* meant) {
    HostFileKind kind = kind_of(name);
    if (kind == HostFileKind::kMissing || kind == HostFileKind::kRegular) return done();
    // A user file is told as the record manager's refusal would tell it.
    if (std::strcmp(meant, kUserFileMeant) == 0) {
        return failed("%s", open_refusal_text(name, kStatusNotRecordFile).c_str());
    }
    for (const KindName& row : kKindNames) {
        if (row.kind == kind) return failed("%s: %s, not %s", name, row.name, meant);
    }
    return done();
}

Outcome refuse_unfit_inputs(const char* name, const char* input, const char* meant) {
    Outcome outcome = refuse_unless_regular(name, kUserFileMeant);
    if (outcome.ending == Ending::kDone && std::strcmp(input, "-") != 0) {
        outcome = refuse_unless_regular(input, meant);
    }
    if (outcome.ending != Ending::kDone) return outcome;
    if (!file_exists(name)) return no_such_file(name);
    return done();
}

Outcome refuse_output_on_input(const char* output, const char* input) {
    std::string output_host;
    std::string input_host;
    if (host_path_of(output, output_host) && host_path_of(input, input_host) &&
        host_same_file(output_host.c_str(), input_host.c_str())) {
        return failed("cannot write %s: it is %s itself; nothing was written", output, input);
    }
    return done();
}

CommandOutput::~CommandOutput() {
    if (!to_stdout_) whole_output_abandon(&whole_);
}

Outcome CommandOutput::open(const char* name, const char* input) {
    to_stdout_ = name == nullptr || std::strcmp(name, "-") == 0;
    name_ = to_stdout_ ? "standard output" : name;
    if (to_stdout_) {
        stream_ = stdout;
        return done();
    }
    Outcome outcome = refuse_output_on_input(name, input);
    if (outcome.ending != Ending::kDone) return outcome;
    std::string host;
    if (!host_path_of(name, host)) return failed("cannot write %s: %s", name, std::strerror(ENOENT));
    if (!whole_output_open(&whole_, host.c_str())) {
        return failed("cannot write %s: %s", name, std::strerror(errno));
    }
    stream_ = whole_.stream;
    return done();
}

Outcome CommandOutput::close(bool complete) {
    if (stream_ == nullptr) return done();
    stream_ = nullptr;
    if (to_stdout_) {
        // Standard output is closed, and its error told, at the command's end.
        if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return done();
        return complete ? failed("cannot write standard output: %s", std::strerror(errno))
                        : done();
    }
    if (!complete) {
        whole_output_abandon(&whole_);
        return done();
    }
    bool direct = whole_.direct;
    if (whole_output_commit(&whole_)) return done();
    // A FIFO or a device has had what it took; a file is as it was.
    return failed(direct ? "cannot write %s: %s" : "cannot write %s: %s; nothing was written",
                  name_, std::strerror(errno));
}
