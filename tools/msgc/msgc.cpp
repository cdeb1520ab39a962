// msgc: the message-file compiler. Reads a plain text source of numbered
// messages in one or more languages and writes the binary message file that the
// message-file reader opens:
//
//   language-name list  L names, each zero-terminated (at most 15 characters)
//   pointer array       M + 1 offsets (4 bytes): where message n's texts begin;
//                       entry M ends the last message
//   length table        L x M lengths (2 bytes), message by message; only when
//                       there is more than one language
//   texts               per message, column 0 .. L-1 one after another, each
//                       with its terminating zero (the length counts the zero)
//   trailer             16 bytes: offsets of the name list, the length table
//                       (0 when absent) and the pointer array; then L and M
//
// All numbers are little-endian. A message that has no text in a language
// other than the first gets length 0 there, so the reader falls back to
// another language; a missing first-language text becomes the empty text.
//
// Source format (see usage()): comment lines start with '#'; a "languages:"
// line first; then "message N" blocks of "NAME: text" lines.
//
// Usage: msgc [OPTION]... SOURCE OUTPUT, "-" naming standard input or output,
// with the GNU conventions (--help and --version on standard output, "--"
// ends the options, options before or after the operands). Exit status 0 on
// success, 1 for a bad source, an unwritable output or an output that is the
// source itself, 2 for a bad command line. Errors go to stderr with the
// source's line number, and a failed read or write with the system's reason.
// SOURCE and OUTPUT are DOS names, as the message-file reader takes them. An
// output file appears whole or not at all (platform/whole_output.h).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/host_limits.h"
#include "platform/platform.h"
#include "platform/whole_output.h"
#include "text/strings.h"

namespace {

constexpr std::size_t kMaxNameLength = 15;       // the reader's 16-byte name area
constexpr long kMaxMessages = 16382;             // M + 1 offsets must fit 65535 bytes
constexpr long kMaxLengthEntries = 32767;        // L x M must stay below 32768
constexpr std::size_t kMaxTextBytes = 65535;     // a length is 16 bits, zero included
constexpr uint64_t kMaxFileOffset = 0xFFFFFFFFu; // offsets are 32 bits
constexpr const char* kNameSeparators = " \t,";

struct Message {
    bool defined = false;
    std::vector<bool> present;      // per language column
    std::vector<std::string> texts; // per language column, without the zero
};

struct Source {
    const char* path = "";
    std::vector<std::string> languages;
    std::vector<Message> messages;
    long current = -1;     // the message block being filled
    bool declared = false; // the languages line was seen
};

// Thrown by fail once the refusal is told; main catches it and ends with
// status 1. Nothing between holds a resource of its own, so nothing is lost.
struct SourceRefused {};

// Tells what is wrong with the source (at `line`, none when 0) and gives it up.
[[noreturn]] void fail(const Source& source, long line, const char* what,
                       const std::string& detail = std::string()) {
    if (line > 0) {
        std::fprintf(stderr, "msgc: %s:%ld: %s%s\n", source.path, line, what, detail.c_str());
    } else {
        std::fprintf(stderr, "msgc: %s: %s%s\n", source.path, what, detail.c_str());
    }
    throw SourceRefused{};
}

// The options msgc takes; --help's list is made from these rows.
struct Option {
    const char* name;
    const char* short_name; // null: none
    const char* help;
};
// clang-format off
constexpr Option kOptions[] = {
    {"--help",    "-h",    "show this help and exit"},
    {"--version", nullptr, "show the version and exit"},
};
// clang-format on

// The exit statuses, as --help and the manual list them.
struct ExitStatus {
    int status;
    const char* meaning;
};
// clang-format off
constexpr ExitStatus kExitStatuses[] = {
    {0, "the message file was written"},
    {1, "the source is bad or cannot be read, or the output cannot be written"},
    {2, "a usage error: an unknown option, not exactly SOURCE and OUTPUT"},
};
// clang-format on

// What SOURCE or OUTPUT "-" stands for, and how messages name it.
constexpr const char* kStandardStream = "-";
constexpr const char* kStandardInputName = "standard input";
constexpr const char* kStandardOutputName = "standard output";

std::string usage_text() {
    std::string text =
        "usage: msgc [OPTION]... SOURCE OUTPUT\n"
        "Builds the message file OUTPUT from the text SOURCE (- for standard input\n"
        "or output).\n"
        "  SOURCE: '# comment' lines, then\n"
        "    languages: NAME NAME ...      (column order; the first is the default)\n"
        "    message N                     (N from 0; gaps become empty texts)\n"
        "    NAME: text                    (escapes \\n \\t \\r \\\\ \\xHH)\n"
        "\nOptions:\n";
    for (const Option& option : kOptions) {
        std::string line = std::string("  ") + (option.short_name != nullptr ? option.short_name : "  ") +
                           (option.short_name != nullptr ? ", " : "  ") + option.name;
        line.resize(26, ' ');
        text += line + option.help + "\n";
    }
    text += "\nExit status:\n";
    for (const ExitStatus& row : kExitStatuses) {
        char number[16];
        std::snprintf(number, sizeof number, "  %-4d ", row.status);
        text += number + std::string(row.meaning) + "\n";
    }
    return text;
}

std::string version_text() {
    return std::string("msgc (Corvane Utilities) ") + CORVANE_VERSION_TEXT + "\n";
}

// A refused command line: `message`, then the usage, on standard error.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "msgc: %s\n%s", message.c_str(), usage_text().c_str());
    return 2;
}

bool starts_with_word(const std::string& line, const char* word) {
    std::string head = line.substr(0, std::strlen(word));
    return same_text(head.c_str(), word) != 0;
}

std::string trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text after "NAME:" with its escapes resolved.
std::string unescape(const Source& source, long line, const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i >= raw.size()) fail(source, line, "a backslash ends the line");
        switch (raw[i]) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        case 'x': {
            int high = i + 1 < raw.size() ? hex_digit(raw[i + 1]) : -1;
            int low = i + 2 < raw.size() ? hex_digit(raw[i + 2]) : -1;
            if (high < 0 || low < 0) fail(source, line, "\\x needs two hexadecimal digits");
            int value = high * 16 + low;
            if (value == 0) fail(source, line, "a text cannot hold a zero byte (\\x00)");
            text += static_cast<char>(value);
            i += 2;
            break;
        }
        default:
            fail(source, line, "unknown escape \\", std::string(1, raw[i]));
        }
    }
    if (text.size() + 1 > kMaxTextBytes) fail(source, line, "text longer than 65534 bytes");
    return text;
}

void declare_languages(Source& source, long line, const std::string& list) {
    if (source.declared) fail(source, line, "a second \"languages:\" line");
    if (!source.messages.empty() || source.current >= 0) {
        fail(source, line, "\"languages:\" must come before the first message");
    }
    std::size_t at = 0;
    while ((at = list.find_first_not_of(kNameSeparators, at)) != std::string::npos) {
        std::size_t end = list.find_first_of(kNameSeparators, at);
        std::string name = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end;
        if (name.size() > kMaxNameLength) fail(source, line, "language name longer than 15 characters: ", name);
        if (name.find(':') != std::string::npos) fail(source, line, "a language name cannot hold a colon: ", name);
        for (const std::string& known : source.languages) {
            if (same_text(known.c_str(), name.c_str())) fail(source, line, "language named twice: ", name);
        }
        source.languages.push_back(name);
        if (end == std::string::npos) break;
    }
    if (source.languages.empty()) fail(source, line, "\"languages:\" names no language");
    source.declared = true;
}

void start_message(Source& source, long line, const std::string& number_text) {
    if (!source.declared) fail(source, line, "a message before the \"languages:\" line");
    std::string digits = trim(number_text);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        fail(source, line, "message number is not a decimal number: ", digits);
    }
    // Leading zeros do not count towards the number's size.
    std::size_t first = digits.find_first_not_of('0');
    std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    if (significant.size() > 6 || std::atol(significant.c_str()) >= kMaxMessages) {
        fail(source, line, "message number above 16381: ", digits);
    }
    long number = std::atol(significant.c_str());
    if (source.messages.size() <= static_cast<std::size_t>(number)) {
        source.messages.resize(static_cast<std::size_t>(number) + 1);
    }
    Message& message = source.messages[static_cast<std::size_t>(number)];
    if (message.defined) fail(source, line, "message defined twice: ", digits);
    message.defined = true;
    message.present.assign(source.languages.size(), false);
    message.texts.assign(source.languages.size(), std::string());
    source.current = number;
}

void add_text(Source& source, long line, const std::string& text_line) {
    std::size_t colon = text_line.find(':');
    std::string name = trim(text_line.substr(0, colon));
    if (colon == std::string::npos || name.empty()) {
        fail(source, line, "expected \"message N\" or \"NAME: text\": ", text_line);
    }
    if (source.current < 0) fail(source, line, "a text before the first \"message N\" line");
    std::size_t column = source.languages.size();
    for (std::size_t c = 0; c < source.languages.size(); ++c) {
        if (same_text(source.languages[c].c_str(), name.c_str())) column = c;
    }
    if (column == source.languages.size()) fail(source, line, "language not declared: ", name);
    Message& message = source.messages[static_cast<std::size_t>(source.current)];
    if (message.present[column]) fail(source, line, "second text in one language: ", name);
    std::string raw = text_line.substr(colon + 1);
    if (!raw.empty() && raw[0] == ' ') raw.erase(0, 1);
    message.texts[column] = unescape(source, line, raw);
    message.present[column] = true;
}

void parse_line(Source& source, long line, std::string text) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string stripped = trim(text);
    if (stripped.empty() || stripped[0] == '#') return;
    if (starts_with_word(stripped, "languages:")) {
        declare_languages(source, line, stripped.substr(std::strlen("languages:")));
    } else if (starts_with_word(stripped, "message") && stripped.size() > 7 &&
               (stripped[7] == ' ' || stripped[7] == '\t')) {
        start_message(source, line, stripped.substr(7));
    } else {
        add_text(source, line, text);
    }
}

// Appends the low 4 (or 2) bytes of `value`, little-endian.
void put32(std::vector<unsigned char>& out, uint64_t value) {
    uint8_t bytes[4];
    put_u32(bytes, static_cast<uint32_t>(value));
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

void put16(std::vector<unsigned char>& out, uint64_t value) {
    uint8_t bytes[2];
    put_u16(bytes, static_cast<uint16_t>(value));
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

// Length of message n in column c, its zero included; 0 for a missing text in a
// column other than the first (the reader then falls back).
uint64_t text_length(const Source& source, const Message& message, std::size_t c) {
    if (message.defined && message.present[c]) return message.texts[c].size() + 1;
    return (c == 0 || source.languages.size() == 1) ? 1 : 0;
}

std::vector<unsigned char> build(const Source& source) {
    std::size_t languages = source.languages.size();
    std::size_t messages = source.messages.size();
    if (languages > 1 && static_cast<long>(languages * messages) > kMaxLengthEntries) {
        fail(source, 0, "too many languages and messages: L x M must stay below 32768");
    }

    std::vector<unsigned char> out;
    uint64_t list_offset = 0;
    for (const std::string& name : source.languages) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
    }
    uint64_t pointer_offset = out.size();
    uint64_t length_offset = languages > 1 ? pointer_offset + 4 * (messages + 1) : 0;
    uint64_t text_offset = pointer_offset + 4 * (messages + 1) + (languages > 1 ? 2 * languages * messages : 0);

    uint64_t at = text_offset;
    for (std::size_t n = 0; n <= messages; ++n) {
        if (at > kMaxFileOffset) fail(source, 0, "message file larger than 4 GiB");
        put32(out, at);
        if (n == messages) break;
        for (std::size_t c = 0; c < languages; ++c) at += text_length(source, source.messages[n], c);
    }
    if (languages > 1) {
        for (const Message& message : source.messages) {
            for (std::size_t c = 0; c < languages; ++c) put16(out, text_length(source, message, c));
        }
    }
    for (const Message& message : source.messages) {
        for (std::size_t c = 0; c < languages; ++c) {
            if (text_length(source, message, c) == 0) continue;
            if (message.defined && message.present[c]) {
                out.insert(out.end(), message.texts[c].begin(), message.texts[c].end());
            }
            out.push_back(0);
        }
    }
    put32(out, list_offset);
    put32(out, length_offset);
    put32(out, pointer_offset);
    put16(out, languages);
    put16(out, messages);
    return out;
}

// The source file, closed when it goes (also when a refusal ends the parse);
// standard input is left open.
struct SourceFile {
    std::FILE* in = nullptr;
    ~SourceFile() {
        if (in != nullptr && in != stdin) std::fclose(in);
    }
};

// ": " and the system's words for `error`.
std::string reason(int error) { return std::string(": ") + std::strerror(error); }

// Reads and checks the source `path` (standard input for "-"; else at host
// path `host`, null when the name does not resolve) and lays out its message
// file.
std::vector<unsigned char> compile(Source& source, const char* path, const char* host) {
    bool standard = std::strcmp(path, kStandardStream) == 0;
    source.path = standard ? kStandardInputName : path;
    SourceFile file;
    errno = ENOENT;
    file.in = standard ? stdin : host != nullptr ? std::fopen(host, "rb") : nullptr;
    if (file.in == nullptr) fail(source, 0, "cannot open the source", reason(errno));
    std::string line;
    long number = 0;
    for (int c; (c = std::fgetc(file.in)) != EOF;) {
        if (c == '\n') {
            parse_line(source, ++number, line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) parse_line(source, ++number, line);
    int read_error = std::ferror(file.in) != 0 ? errno : 0;
    if (file.in != stdin) std::fclose(file.in);
    file.in = nullptr;
    if (read_error != 0) fail(source, 0, "cannot read the source", reason(read_error));
    if (!source.declared) fail(source, 0, "no \"languages:\" line");
    return build(source);
}

// Reads the command line into `operands`; 0 to go on, else the exit status
// (after --help or --version, or a refused line).
int read_command_line(int argc, char** argv, std::vector<const char*>& operands) {
    bool help = false;
    bool version = false;
    bool ended = false;
    std::string mistake;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (ended || argument[0] != '-' || argument[1] == '\0') {
            operands.push_back(argument);
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            ended = true;
            continue;
        }
        // A long name may be cut to a prefix only one option starts with.
        std::size_t length = std::strlen(argument);
        const Option* found = nullptr;
        int matches = 0;
        for (const Option& option : kOptions) {
            if (option.short_name != nullptr && std::strcmp(argument, option.short_name) == 0) {
                found = &option, matches = 1;
                break;
            }
            if (argument[1] == '-' && std::strncmp(option.name, argument, length) == 0) {
                found = &option, ++matches;
            }
        }
        if (found == nullptr || matches != 1) {
            if (mistake.empty()) mistake = std::string("unknown option '") + argument + "'";
        } else if (std::strcmp(found->name, "--help") == 0) {
            help = true;
        } else {
            version = true;
        }
    }
    if (help) {
        std::fputs(usage_text().c_str(), stdout);
        return -1;
    }
    if (version) {
        std::fputs(version_text().c_str(), stdout);
        return -1;
    }
    if (!mistake.empty()) return usage_error(mistake);
    if (operands.size() != 2) return usage_error("expected a source and an output");
    return 0;
}

// Writes `image` whole to the output file `output` (at host path `host`):
// beside it, synced and renamed over it only once complete, so a failure
// leaves no partial file and an existing one as it was (a device or a FIFO is
// written in place and never removed). False, told, when it fails.
bool write_output_file(const char* output, const char* host, const std::vector<unsigned char>& image) {
    WholeOutput whole;
    if (!whole_output_open(&whole, host)) {
        std::fprintf(stderr, "msgc: %s: cannot create the output%s\n", output, reason(errno).c_str());
        return false;
    }
    bool complete = std::fwrite(image.data(), 1, image.size(), whole.stream) == image.size();
    bool direct = whole.direct;
    // A short write leaves the stream's error set: the commit then fails,
    // with the write's own reason.
    bool committed = whole_output_commit(&whole);
    if (committed && !complete) errno = EIO;
    if (!committed || !complete) {
        std::fprintf(stderr, "msgc: %s: cannot write the output%s%s\n", output, reason(errno).c_str(),
                     direct ? "" : "; nothing was written");
        return false;
    }
    return true;
}

// Writes `image` to standard output. False, told, when it fails.
bool write_standard_output(const std::vector<unsigned char>& image) {
    errno = 0;
    bool written = std::fwrite(image.data(), 1, image.size(), stdout) == image.size();
    int error = written ? 0 : errno;
    if (std::fflush(stdout) != 0 && error == 0) error = errno;
    if (!written || error != 0) {
        std::fprintf(stderr, "msgc: %s: cannot write the output%s\n", kStandardOutputName,
                     error != 0 ? reason(error).c_str() : "");
        return false;
    }
    return true;
}

// Closes standard output: false with the errno in `error` when what was
// written to it (or its close) failed.
bool close_standard_output(int& error) {
    bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    error = errno;
    if (std::fclose(stdout) != 0 && written) {
        written = false;
        error = errno;
    }
    return written;
}

int run(int argc, char** argv) {
    std::vector<const char*> operands;
    if (int status = read_command_line(argc, argv, operands)) return status < 0 ? 0 : status;
    const char* output = operands[1];
    bool standard_in = std::strcmp(operands[0], kStandardStream) == 0;
    bool standard_out = std::strcmp(output, kStandardStream) == 0;
    // Both are DOS names; the output must never be the source itself (nor
    // the file standard input was taken from).
    char source_host[kHostPathSize];
    char output_host[kHostPathSize];
    bool source_named = standard_in ? std::snprintf(source_host, sizeof source_host, "/dev/stdin") > 0
                                    : dos_resolve_path(operands[0], source_host, sizeof source_host);
    if (!standard_out && !dos_resolve_path(output, output_host, sizeof output_host)) {
        std::fprintf(stderr, "msgc: %s: cannot create the output%s\n", output, reason(ENOENT).c_str());
        return 1;
    }
    if (!standard_out && source_named && host_same_file(source_host, output_host)) {
        std::fprintf(stderr, "msgc: %s: the output is the source %s itself; nothing was written\n",
                     output, standard_in ? kStandardInputName : operands[0]);
        return 1;
    }
    Source source;
    std::vector<unsigned char> image;
    try {
        image = compile(source, operands[0], source_named ? source_host : nullptr);
    } catch (const SourceRefused&) {
        return 1;
    }
    bool written = standard_out ? write_standard_output(image)
                                : write_output_file(output, output_host, image);
    return written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    int status = run(argc, argv);
    // Standard output is closed with its error checked, whatever went to it
    // (--help, the message file): a failure fails a run that went well.
    int error = 0;
    if (!close_standard_output(error) && status == 0) {
        std::fprintf(stderr, "msgc: cannot write standard output%s\n", reason(error).c_str());
        status = 1;
    }
    return status;
}
