// The command line of userfile, made from the command table alone: the top
// usage text, each command's --help, its option and the number of its
// operands (see userfile_common.h). No module state.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/userfile/command_table.h"
#include "tools/userfile/user_csv.h"
#include "tools/userfile/userfile_common.h"

namespace {

// The usage line's descriptions start in this column (after two blanks).
constexpr std::size_t kSummaryColumn = 33;

bool is_help(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

bool wants_help(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        if (is_help(argv[i])) return true;
    }
    return false;
}

const Command* command_named(const char* name) {
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        if (std::strcmp(kCommands[c].name, name) == 0) return &kCommands[c];
    }
    return nullptr;
}

} // namespace

std::string usage_text() {
    std::string text = "usage: userfile COMMAND FILE [...]\n";
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        std::string call = std::string(kCommands[c].name) + " " + kCommands[c].synopsis;
        call.resize(std::max(kSummaryColumn, call.size() + 2), ' ');
        text += "  " + call + kCommands[c].summary + "\n";
    }
    text += "Run 'userfile COMMAND --help' for one command.\n";
    return text;
}

Outcome run_command_line(int argc, char** argv) {
    if (argc < 2) return usage_error("", usage_text());
    if (is_help(argv[1])) {
        std::fputs(usage_text().c_str(), stdout);
        return done();
    }
    const Command* command = command_named(argv[1]);
    if (command == nullptr) {
        return usage_error(std::string("unknown command '") + argv[1] + "'", usage_text());
    }
    if (wants_help(argc, argv)) {
        std::fputs(command->help, stdout);
        return done();
    }

    const CommandOption* option = command->option;
    CommandCall call{{}, option != nullptr ? option->start : 0};
    for (int i = 2; i < argc; ++i) {
        if (option != nullptr && std::strcmp(argv[i], option->name) == 0) {
            long long value = 0;
            if (i + 1 >= argc || !parse_integer(argv[i + 1], option->low, option->high, value)) {
                return usage_error(option->refusal, command->help);
            }
            call.option = static_cast<long>(value);
            ++i;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            return usage_error(std::string("unknown option '") + argv[i] + "'", command->help);
        } else {
            call.operands.push_back(argv[i]);
        }
    }
    if (call.operands.size() < command->least || call.operands.size() > command->most) {
        return usage_error("wrong number of arguments", command->help);
    }
    return command->run(call);
}
