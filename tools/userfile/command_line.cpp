// The command line of userfile, made from the command table alone: the top
// usage text, each command's --help, its option and the number of its
// operands (see userfile_common.h). Options follow the GNU conventions:
// NAME=VALUE or NAME VALUE, a unique abbreviation of NAME, before or after
// the operands; "--" ends the options and "-" is an operand (standard input
// or output). No module state.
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
constexpr std::size_t kSummaryColumn = 35;
// An option's description starts in this column of --help.
constexpr std::size_t kOptionColumn = 26;

// The options every command line takes, besides a row's own.
enum class Common { kNone,
                    kHelp,
                    kVersion };
struct CommonOption {
    const char* name;
    const char* short_name; // null: none
    Common which;
    const char* help;
};
// clang-format off
constexpr CommonOption kCommonOptions[] = {
    {"--help",    "-h",    Common::kHelp,    "show this help and exit"},
    {"--version", nullptr, Common::kVersion, "show the version and exit"},
};
// clang-format on

const Command* command_named(const char* name) {
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        if (std::strcmp(kCommands[c].name, name) == 0) return &kCommands[c];
    }
    return nullptr;
}

// One "  -h, --help   text" line of --help.
std::string option_line(const char* short_name, const std::string& name, const char* help) {
    std::string line = std::string("  ") + (short_name != nullptr ? short_name : "  ") +
                       (short_name != nullptr ? ", " : "  ") + name;
    line.resize(std::max(kOptionColumn, line.size() + 2), ' ');
    return line + help + "\n";
}

// What one argument of a command line is.
struct Word {
    enum Kind { kOperand,
                kEndOfOptions,
                kCommon,
                kOwn,
                kUnknown,
                kAmbiguous } kind;
    Common common;     // with kCommon
    const char* value; // with kOwn or kCommon: the text after '=', else null
};

// Sorts `argument` (not an operand by position) among `own` (may be null)
// and the common options; a long name may be cut to a prefix that only one
// option starts with.
Word classify(const char* argument, const CommandOption* own) {
    if (std::strcmp(argument, "--") == 0) return {Word::kEndOfOptions, Common::kNone, nullptr};
    if (argument[0] != '-' || argument[1] == '\0') return {Word::kOperand, Common::kNone, nullptr};
    if (argument[1] != '-') {
        for (const CommonOption& option : kCommonOptions) {
            if (option.short_name != nullptr && std::strcmp(argument, option.short_name) == 0) {
                return {Word::kCommon, option.which, nullptr};
            }
        }
        return {Word::kUnknown, Common::kNone, nullptr};
    }
    const char* equals = std::strchr(argument, '=');
    std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - argument)
                                           : std::strlen(argument);
    const char* value = equals != nullptr ? equals + 1 : nullptr;
    auto exact = [&](const char* name) {
        return std::strlen(name) == length && std::strncmp(name, argument, length) == 0;
    };
    auto prefix = [&](const char* name) { return std::strncmp(name, argument, length) == 0; };
    if (own != nullptr && exact(own->name)) return {Word::kOwn, Common::kNone, value};
    for (const CommonOption& option : kCommonOptions) {
        if (exact(option.name)) return {Word::kCommon, option.which, value};
    }
    int matches = 0;
    Word found{Word::kUnknown, Common::kNone, nullptr};
    if (own != nullptr && prefix(own->name)) {
        ++matches;
        found = {Word::kOwn, Common::kNone, value};
    }
    for (const CommonOption& option : kCommonOptions) {
        if (prefix(option.name)) {
            ++matches;
            found = {Word::kCommon, option.which, value};
        }
    }
    if (matches > 1) return {Word::kAmbiguous, Common::kNone, nullptr};
    return found;
}

// The option's name as the user wrote it, without its value.
std::string written_name(const char* argument) {
    const char* equals = std::strchr(argument, '=');
    return equals != nullptr ? std::string(argument, static_cast<std::size_t>(equals - argument))
                             : std::string(argument);
}

// The common options alone, for a line with no command (userfile --help).
Outcome run_without_command(const char* argument) {
    Word word = classify(argument, nullptr);
    if (word.kind == Word::kCommon && word.value == nullptr) {
        return done_printing(word.common == Common::kHelp ? usage_text() : version_text());
    }
    if (word.kind == Word::kCommon) {
        return usage_error("option '" + written_name(argument) + "' takes no value", usage_text());
    }
    if (word.kind == Word::kAmbiguous) {
        return usage_error("ambiguous option '" + written_name(argument) + "'", usage_text());
    }
    if (word.kind == Word::kUnknown) {
        return usage_error("unknown option '" + written_name(argument) + "'", usage_text());
    }
    return usage_error(std::string("unknown command '") + argument + "'", usage_text());
}

// The synopsis word (FILE or DEST) of the first record-file operand given
// as "-"; empty when there is none. A record file is opened in place or
// renamed into place, so standard input or output cannot stand for it.
std::string record_file_as_stream(const Command& command, const CommandCall& call) {
    std::string synopsis = command.synopsis;
    std::size_t start = 0;
    for (const char* operand : call.operands) {
        std::size_t end = synopsis.find(' ', start);
        if (end == std::string::npos) end = synopsis.size();
        std::string word;
        for (std::size_t k = start; k < end; ++k) {
            if (synopsis[k] != '[' && synopsis[k] != ']') word += synopsis[k];
        }
        start = end < synopsis.size() ? end + 1 : end;
        if ((word == "FILE" || word == "DEST") && std::string(operand) == "-") return word;
    }
    return {};
}

} // namespace

std::string command_synopsis(const Command& command) {
    std::string call = std::string(command.name) + " " + command.synopsis;
    if (command.option != nullptr) {
        call += std::string(" [") + command.option->name + "=" + command.option->value + "]";
    }
    return call;
}

std::string usage_text() {
    std::string text = "usage: userfile COMMAND FILE [...]\n";
    for (std::size_t c = 0; c < kCommandCount; ++c) {
        std::string call = command_synopsis(kCommands[c]);
        call.resize(std::max(kSummaryColumn, call.size() + 2), ' ');
        text += "  " + call + kCommands[c].summary + "\n";
    }
    text += "Run 'userfile COMMAND --help' for one command.\n\nOptions:\n";
    for (const CommonOption& option : kCommonOptions) {
        text += option_line(option.short_name, option.name, option.help);
    }
    text += "\nExit status:\n" + exit_status_text();
    return text;
}

std::string command_help(const Command& command) {
    std::string text = "usage: userfile " + command_synopsis(command) + "\n" + command.help;
    text += "\nOptions:\n";
    if (command.option != nullptr) {
        text += option_line(nullptr, std::string(command.option->name) + "=" + command.option->value,
                            command.option->help);
    }
    for (const CommonOption& option : kCommonOptions) {
        text += option_line(option.short_name, option.name, option.help);
    }
    text += "\nExit status:\n" + exit_status_text();
    return text;
}

std::string version_text() {
    return std::string("userfile (Corvane Utilities) ") + CORVANE_VERSION_TEXT + "\n";
}

Outcome run_command_line(int argc, char** argv) {
    if (argc < 2) return usage_error("", usage_text());
    if (argv[1][0] == '-') return run_without_command(argv[1]);
    const Command* command = command_named(argv[1]);
    if (command == nullptr) {
        return usage_error(std::string("unknown command '") + argv[1] + "'", usage_text());
    }
    const std::string help = command_help(*command);

    // One pass over the words; --help, then --version, win over any mistake,
    // and the first mistake is the one told.
    const CommandOption* option = command->option;
    CommandCall call{{}, option != nullptr ? option->start : 0};
    bool wants_help = false;
    bool wants_version = false;
    std::string mistake;
    bool options_ended = false;
    for (int i = 2; i < argc; ++i) {
        const char* argument = argv[i];
        Word word = options_ended ? Word{Word::kOperand, Common::kNone, nullptr}
                                  : classify(argument, option);
        switch (word.kind) {
        case Word::kOperand: call.operands.push_back(argument); break;
        case Word::kEndOfOptions: options_ended = true; break;
        case Word::kCommon:
            if (word.value != nullptr) {
                if (mistake.empty()) mistake = "option '" + written_name(argument) + "' takes no value";
            } else if (word.common == Common::kHelp) {
                wants_help = true;
            } else {
                wants_version = true;
            }
            break;
        case Word::kOwn: {
            const char* value = word.value;
            if (value == nullptr && i + 1 < argc) value = argv[++i];
            long long number = 0;
            if (value == nullptr || !parse_integer(value, option->low, option->high, number)) {
                if (mistake.empty()) mistake = option->refusal;
            } else {
                call.option = static_cast<long>(number);
            }
            break;
        }
        case Word::kAmbiguous:
            if (mistake.empty()) mistake = "ambiguous option '" + written_name(argument) + "'";
            break;
        case Word::kUnknown:
            if (mistake.empty()) mistake = "unknown option '" + written_name(argument) + "'";
            break;
        }
    }
    if (wants_help) return done_printing(help);
    if (wants_version) return done_printing(version_text());
    if (!mistake.empty()) return usage_error(mistake, help);
    if (call.operands.size() < command->least || call.operands.size() > command->most) {
        return usage_error("wrong number of arguments", help);
    }
    if (std::string operand = record_file_as_stream(*command, call); !operand.empty()) {
        return usage_error(operand +
                               " cannot be '-': a record file is a file on disk, not a stream",
                           help);
    }
    return command->run(call);
}
