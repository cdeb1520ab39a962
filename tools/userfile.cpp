// userfile: the user-file tool. Creates an empty user-account file, imports
// users from CSV, exports and lists them, and shows the file's statistics, all
// through the record layer like any program of the library.
//
// Module state: none beyond what main sets up; every command opens the file,
// works on it as the current record file and closes it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "record/record.h"
#include "runtime/catastrophe.h"
#include "utility/user_record.h"

namespace {

// ------------------------------------------------------------ the record

// One user account, little-endian; every byte not named here is zero when
// the tool writes the record.
constexpr int kUserIdMaxLength = kUserIdRoom - 1;       // with its zero at 255
constexpr int kClassMaxLength = kClassNameRoom - 1;      // with its zero
constexpr int kClassFieldSize = kClassNameRoom;          // what a host record may fill
constexpr uint16_t kMaxRecordLength = 4088; // the record manager's limit

// ------------------------------------------------- the file specification

constexpr uint16_t kPageUnit = 512;
constexpr uint16_t kMinPageSize = 1024;
constexpr uint16_t kMaxPageSize = 4096;
constexpr uint16_t kPageOverhead = 8;       // page header room beside a record
constexpr int kFileSpecSize = 16;
constexpr int kKeySpecSize = 16;
constexpr int kUserKeys = 2;
constexpr int kSpecificationSize = kFileSpecSize + kUserKeys * kKeySpecSize;

// Key flags and the extended type used by the two keys.
constexpr uint16_t kKeyDuplicates = 0x0001;
constexpr uint16_t kKeyModifiable = 0x0002;
constexpr uint16_t kKeyExtendedType = 0x0100;
constexpr uint16_t kKeyCaseInsensitive = 0x0400;
constexpr uint8_t kTypeZstring = 11;

// The keys of a user file: the user id (unique; 255 bytes so the longest id is
// keyed whole) and the class (duplicates).
struct KeyLayout {
    uint16_t position; // counted from 1
    uint16_t length;
    uint16_t flags;
    uint8_t type;
};
constexpr KeyLayout kUserKeysLayout[kUserKeys] = {
    {kUserIdOffset + 1, kUserIdMaxLength, kKeyExtendedType | kKeyCaseInsensitive, kTypeZstring},
    {kClassNameOffset + 1, kClassFieldSize,
     kKeyDuplicates | kKeyModifiable | kKeyExtendedType | kKeyCaseInsensitive, kTypeZstring},
};

// STAT answer fields read by `stat`.
constexpr int kStatPageSizeOffset = 2;
constexpr int kStatKeyCountOffset = 4;
constexpr int kStatRecordsOffset = 6;
constexpr int kSegmentLengthOffset = 2;
constexpr int kSegmentFlagsOffset = 4;
constexpr int kSegmentTypeOffset = 10;
constexpr uint16_t kSegmentContinues = 0x0010;

// Open modes.
constexpr int16_t kOpenNormal = 0;
constexpr int16_t kOpenReadOnly = -2;
// Create mode: refuse to overwrite an existing file.
constexpr int16_t kCreateNoOverwrite = -1;

// The CSV header, in column order.
constexpr const char* kColumns[] = {"user_id",    "class",      "days_left",
                                    "credits_available", "total_ever", "total_paid"};
constexpr int kColumnCount = 6;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRecordManager = 90;

// A catastrophe's text field on the screen: columns 12-70 of rows 10-14.
constexpr int kBoxTextLeft = 12, kBoxTextRight = 70, kBoxTextTop = 10, kBoxTextBottom = 14;

// ----------------------------------------------------------- small helpers

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A zero-terminated text of at most `size` bytes at `p`.
std::string field_text(const uint8_t* p, int size) {
    int n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Upper-cases a to z only, as the case-insensitive keys compare.
std::string folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool file_exists(const char* name) {
    char host[4096];
    if (!dos_resolve_path(name, host, sizeof host)) return false;
    std::error_code error;
    return std::filesystem::exists(host, error);
}

void fail(const char* format, const char* argument) {
    std::fprintf(stderr, "userfile: ");
    std::fprintf(stderr, format, argument);
    std::fprintf(stderr, "\n");
}

// Prints the text field of the catastrophe box (what the record layer
// reported) to stderr, line by line.
void print_catastrophe_text() {
    uint16_t segment = bios_get_video_mode() == 7 ? kMonochromeSegment : kColourSegment;
    std::span<Cell> screen = video_memory(segment);
    // The first row holds the date and time; the report follows it.
    for (int row = kBoxTextTop + 1; row <= kBoxTextBottom; ++row) {
        std::string line;
        for (int column = kBoxTextLeft; column <= kBoxTextRight; ++column) {
            line += static_cast<char>(screen[row * kScreenColumns + column].character);
        }
        size_t end = line.find_last_not_of(' ');
        if (end == std::string::npos) continue;
        std::fprintf(stderr, "userfile: %s\n", line.substr(0, end + 1).c_str());
    }
}

// ----------------------------------------------------------------- users

struct User {
    std::string user_id;
    std::string class_name;
    int16_t days_left = 0;
    int32_t credits_available = 0;
    int32_t total_ever = 0;
    int32_t total_paid = 0;
};

User user_from_record(const uint8_t* record) {
    User user;
    user.user_id = field_text(record + kUserIdOffset, kUserIdMaxLength + 1);
    user.class_name = field_text(record + kClassNameOffset, kClassFieldSize);
    user.days_left = static_cast<int16_t>(get_u16(record + kDaysLeftOffset));
    user.credits_available = static_cast<int32_t>(get_u32(record + kCreditsAvailableOffset));
    user.total_ever = static_cast<int32_t>(get_u32(record + kTotalEverOffset));
    user.total_paid = static_cast<int32_t>(get_u32(record + kTotalPaidOffset));
    return user;
}

void user_to_record(const User& user, uint8_t* record, uint16_t record_length) {
    std::memset(record, 0, record_length);
    std::memcpy(record + kUserIdOffset, user.user_id.data(), user.user_id.size());
    std::memcpy(record + kClassNameOffset, user.class_name.data(), user.class_name.size());
    put_u16(record + kDaysLeftOffset, static_cast<uint16_t>(user.days_left));
    put_u32(record + kCreditsAvailableOffset, static_cast<uint32_t>(user.credits_available));
    put_u32(record + kTotalEverOffset, static_cast<uint32_t>(user.total_ever));
    put_u32(record + kTotalPaidOffset, static_cast<uint32_t>(user.total_paid));
}

// ------------------------------------------------------------------- CSV

struct CsvRow {
    long line; // where the row begins, counted from 1
    std::vector<std::string> fields;
};

// Splits RFC 4180 text into rows: fields separated by commas, rows by LF or
// CR LF; a quoted field may hold commas, line ends and doubled quotes. A last
// line end is optional. False with `error` on malformed quoting.
bool parse_csv(const std::string& text, std::vector<CsvRow>& rows, std::string& error) {
    size_t i = 0;
    long line = 1;
    const size_t n = text.size();
    while (i < n) {
        CsvRow row{line, {}};
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                long opened = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        error = "line " + std::to_string(opened) + ": unterminated quoted field";
                        return false;
                    }
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') ++line;
                    field += text[i++];
                }
                if (i < n && text[i] != ',' && text[i] != '\n' &&
                    !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
                    error = "line " + std::to_string(line) + ": text after a closing quote";
                    return false;
                }
            } else {
                while (i < n && text[i] != ',' && text[i] != '\n' &&
                       !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
                    if (text[i] == '"') {
                        error = "line " + std::to_string(line) + ": quote inside an unquoted field";
                        return false;
                    }
                    field += text[i++];
                }
            }
            row.fields.push_back(field);
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') {
            ++i;
            ++line;
        }
        rows.push_back(row);
    }
    return true;
}

bool needs_quotes(const std::string& field) {
    return field.find_first_of(",\"\r\n") != std::string::npos;
}

void write_csv_field(std::FILE* out, const std::string& field) {
    if (!needs_quotes(field)) {
        std::fwrite(field.data(), 1, field.size(), out);
        return;
    }
    std::fputc('"', out);
    for (char c : field) {
        if (c == '"') std::fputc('"', out);
        std::fputc(c, out);
    }
    std::fputc('"', out);
}

// Plain decimal with an optional minus, within [low, high].
bool parse_integer(const std::string& text, long long low, long long high, long long& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > high + 1 && v > -low) return false; // far out of range already
    }
    value = negative ? -v : v;
    return value >= low && value <= high;
}

bool is_header(const CsvRow& row) {
    if (static_cast<int>(row.fields.size()) != kColumnCount) return false;
    for (int c = 0; c < kColumnCount; ++c) {
        std::string field = row.fields[c];
        if (c == 0 && field.rfind("\xEF\xBB\xBF", 0) == 0) field.erase(0, 3); // a byte-order mark
        if (folded(field) != folded(kColumns[c])) return false;
    }
    return true;
}

// Checks one data row and fills `user`; false with the reason in `error`.
bool user_from_row(const CsvRow& row, User& user, std::string& error) {
    if (static_cast<int>(row.fields.size()) != kColumnCount) {
        error = "expected " + std::to_string(kColumnCount) + " columns, found " +
                std::to_string(row.fields.size());
        return false;
    }
    user.user_id = row.fields[0];
    user.class_name = row.fields[1];
    if (user.user_id.empty() || user.user_id.size() > kUserIdMaxLength) {
        error = "user_id must be 1 to 255 bytes long";
        return false;
    }
    if (user.user_id.find('\0') != std::string::npos) {
        error = "user_id holds a zero byte";
        return false;
    }
    if (user.class_name.size() > kClassMaxLength) {
        error = "class must be at most 19 bytes long";
        return false;
    }
    if (user.class_name.find('\0') != std::string::npos) {
        error = "class holds a zero byte";
        return false;
    }
    long long value = 0;
    if (!parse_integer(row.fields[2], INT16_MIN, INT16_MAX, value)) {
        error = "days_left must be a whole number from -32768 to 32767";
        return false;
    }
    user.days_left = static_cast<int16_t>(value);
    int32_t* credits[] = {&user.credits_available, &user.total_ever, &user.total_paid};
    for (int c = 0; c < 3; ++c) {
        if (!parse_integer(row.fields[3 + c], INT32_MIN, INT32_MAX, value)) {
            error = std::string(kColumns[3 + c]) +
                    " must be a whole number from -2147483648 to 2147483647";
            return false;
        }
        *credits[c] = static_cast<int32_t>(value);
    }
    return true;
}

bool read_all(const char* name, std::string& text) {
    std::FILE* in = std::strcmp(name, "-") == 0 ? stdin : std::fopen(name, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "userfile: cannot read %s: %s\n", name, std::strerror(errno));
        return false;
    }
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
    bool ok = !std::ferror(in);
    if (in != stdin) std::fclose(in);
    if (!ok) std::fprintf(stderr, "userfile: cannot read %s\n", name);
    return ok;
}

// ------------------------------------------------------------- the file

// Opens a user file as the current record file with its own record length.
// Null (after saying why) when it does not exist or is not a user file.
RecordFile* open_user_file(const char* name, int16_t mode) {
    if (!file_exists(name)) {
        fail("%s: no such file", name);
        return nullptr;
    }
    set_open_mode(mode);
    RecordFile* file = open_record_file(name, kUserRecordLength);
    uint16_t length = stated_record_length();
    if (length < kUserRecordLength) {
        close_record_file(file);
        fail("%s: records are shorter than 338 bytes, not a user file", name);
        return nullptr;
    }
    if (length != kUserRecordLength) {
        close_record_file(file);
        file = open_record_file(name, length);
    }
    return file;
}

// ------------------------------------------------------------- commands

const char* const kUsage =
    "usage: userfile COMMAND FILE [...]\n"
    "  create FILE [--record-length N]  create an empty user file (N from 338 to 4088)\n"
    "  import FILE CSV                  add the users of CSV (- for standard input)\n"
    "  export FILE [CSV]                write the users as CSV (default or -: standard output)\n"
    "  list FILE                        show the users as a table\n"
    "  stat FILE                        show record length, page size, records and keys\n"
    "Run 'userfile COMMAND --help' for one command.\n";

const char* const kCreateHelp =
    "usage: userfile create FILE [--record-length N]\n"
    "Creates an empty user file: records of N bytes (338 by default, at most 4088),\n"
    "key 0 the user id (unique, case-insensitive), key 1 the class (duplicates,\n"
    "case-insensitive). An existing file is never overwritten.\n";

const char* const kImportHelp =
    "usage: userfile import FILE CSV\n"
    "Adds the users of CSV (- for standard input) to FILE, in CSV order. The CSV has\n"
    "the header user_id,class,days_left,credits_available,total_ever,total_paid;\n"
    "every row is checked first, and one bad row (or a user id already present)\n"
    "is reported as 'line N: ...' and nothing is added.\n";

const char* const kExportHelp =
    "usage: userfile export FILE [CSV]\n"
    "Writes every user of FILE, in the file's physical order, as CSV with the\n"
    "import header to CSV (standard output when absent or -).\n";

const char* const kListHelp =
    "usage: userfile list FILE\n"
    "Shows every user of FILE, in the file's physical order, as a table.\n";

const char* const kStatHelp =
    "usage: userfile stat FILE\n"
    "Shows the record length, page size, number of records and the keys with\n"
    "their segments.\n";

int command_create(const char* name, uint16_t record_length) {
    if (file_exists(name)) {
        fail("%s: file already exists", name);
        return kExitFailure;
    }
    uint8_t specification[kSpecificationSize] = {};
    uint16_t page = static_cast<uint16_t>((record_length + kPageOverhead + kPageUnit - 1) /
                                          kPageUnit * kPageUnit);
    if (page < kMinPageSize) page = kMinPageSize;
    if (page > kMaxPageSize) page = kMaxPageSize;
    put_u16(specification + 0, record_length);
    put_u16(specification + 2, page);
    put_u16(specification + 4, kUserKeys);
    for (int k = 0; k < kUserKeys; ++k) {
        uint8_t* key = specification + kFileSpecSize + k * kKeySpecSize;
        put_u16(key + 0, kUserKeysLayout[k].position);
        put_u16(key + 2, kUserKeysLayout[k].length);
        put_u16(key + 4, kUserKeysLayout[k].flags);
        key[10] = kUserKeysLayout[k].type;
    }
    create_record_file(name, specification, sizeof specification, kCreateNoOverwrite);
    restore_record_file();
    return kExitOk;
}

int command_import(const char* name, const char* csv_name) {
    if (!file_exists(name)) {
        fail("%s: no such file", name);
        return kExitFailure;
    }
    std::string text;
    if (!read_all(csv_name, text)) return kExitFailure;
    std::vector<CsvRow> rows;
    std::string error;
    if (!parse_csv(text, rows, error)) {
        std::fprintf(stderr, "userfile: %s: %s\n", csv_name, error.c_str());
        return kExitFailure;
    }
    if (rows.empty() || !is_header(rows[0])) {
        std::fprintf(stderr,
                     "userfile: %s: line 1: expected the header "
                     "user_id,class,days_left,credits_available,total_ever,total_paid\n",
                     csv_name);
        return kExitFailure;
    }

    // Everything is checked before anything is written.
    std::vector<User> users;
    std::vector<long> lines;
    std::vector<std::string> seen;
    for (size_t r = 1; r < rows.size(); ++r) {
        User user;
        if (!user_from_row(rows[r], user, error)) {
            std::fprintf(stderr, "userfile: %s: line %ld: %s\n", csv_name, rows[r].line,
                         error.c_str());
            return kExitFailure;
        }
        std::string key = folded(user.user_id);
        for (size_t u = 0; u < seen.size(); ++u) {
            if (seen[u] == key) {
                std::fprintf(stderr, "userfile: %s: line %ld: user_id \"%s\" repeats line %ld\n",
                             csv_name, rows[r].line, user.user_id.c_str(), lines[u]);
                return kExitFailure;
            }
        }
        seen.push_back(key);
        users.push_back(user);
        lines.push_back(rows[r].line);
    }

    RecordFile* file = open_user_file(name, kOpenNormal);
    if (file == nullptr) return kExitFailure;
    uint16_t length = file->record_length;
    std::vector<uint8_t> record(length);
    uint8_t key[kUserIdMaxLength + 1];
    for (size_t u = 0; u < users.size(); ++u) {
        std::memset(key, 0, sizeof key);
        std::memcpy(key, users[u].user_id.data(), users[u].user_id.size());
        if (query_record(key, 0, kOpGetEqual + kOpKeyOnlyBias) != 0) {
            close_record_file(file);
            std::fprintf(stderr, "userfile: %s: line %ld: user_id \"%s\" is already in %s\n",
                         csv_name, lines[u], users[u].user_id.c_str(), name);
            return kExitFailure;
        }
    }

    // Insert in CSV order; should the record manager still refuse one as a
    // duplicate, the rows added so far are taken out again.
    std::vector<int32_t> added;
    for (size_t u = 0; u < users.size(); ++u) {
        user_to_record(users[u], record.data(), length);
        if (try_insert_record(record.data()) == 0) {
            for (int32_t position : added) {
                get_absolute_record(record.data(), position, 0);
                delete_record();
            }
            close_record_file(file);
            std::fprintf(stderr, "userfile: %s: line %ld: user_id \"%s\" is already in %s\n",
                         csv_name, lines[u], users[u].user_id.c_str(), name);
            return kExitFailure;
        }
        added.push_back(absolute_position());
    }
    close_record_file(file);
    return kExitOk;
}

int command_export(const char* name, const char* csv_name) {
    bool to_stdout = csv_name == nullptr || std::strcmp(csv_name, "-") == 0;
    RecordFile* file = open_user_file(name, kOpenReadOnly);
    if (file == nullptr) return kExitFailure;
    std::FILE* out = to_stdout ? stdout : std::fopen(csv_name, "wb");
    if (out == nullptr) {
        close_record_file(file);
        std::fprintf(stderr, "userfile: cannot write %s: %s\n", csv_name, std::strerror(errno));
        return kExitFailure;
    }
    for (int c = 0; c < kColumnCount; ++c) {
        std::fprintf(out, c == 0 ? "%s" : ",%s", kColumns[c]);
    }
    std::fputs("\r\n", out);
    std::vector<uint8_t> record(file->record_length);
    uint16_t operation = kOpStepFirst;
    while (step_record(record.data(), operation) != 0) {
        operation = kOpStepNext;
        User user = user_from_record(record.data());
        write_csv_field(out, user.user_id);
        std::fputc(',', out);
        write_csv_field(out, user.class_name);
        std::fprintf(out, ",%d,%ld,%ld,%ld\r\n", user.days_left,
                     static_cast<long>(user.credits_available), static_cast<long>(user.total_ever),
                     static_cast<long>(user.total_paid));
    }
    close_record_file(file);
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    if (!to_stdout && std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "userfile: cannot write %s\n", to_stdout ? "standard output" : csv_name);
        return kExitFailure;
    }
    return kExitOk;
}

// Text for the table: control bytes shown as '.', other bytes as stored.
std::string shown(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '.';
    }
    return out;
}

int command_list(const char* name) {
    RecordFile* file = open_user_file(name, kOpenReadOnly);
    if (file == nullptr) return kExitFailure;
    std::printf("%-20s %-19s %6s %11s %11s %11s\n", "User id", "Class", "Days", "Credits",
                "Total ever", "Total paid");
    std::printf("%-20s %-19s %6s %11s %11s %11s\n", "--------------------",
                "-------------------", "------", "-----------", "-----------", "-----------");
    std::vector<uint8_t> record(file->record_length);
    long users = 0;
    uint16_t operation = kOpStepFirst;
    while (step_record(record.data(), operation) != 0) {
        operation = kOpStepNext;
        User user = user_from_record(record.data());
        std::printf("%-20s %-19s %6d %11ld %11ld %11ld\n", shown(user.user_id).c_str(),
                    shown(user.class_name).c_str(), user.days_left,
                    static_cast<long>(user.credits_available), static_cast<long>(user.total_ever),
                    static_cast<long>(user.total_paid));
        ++users;
    }
    close_record_file(file);
    std::printf("%ld user%s\n", users, users == 1 ? "" : "s");
    return kExitOk;
}

int command_stat(const char* name) {
    RecordFile* file = open_user_file(name, kOpenReadOnly);
    if (file == nullptr) return kExitFailure;
    stat_record_file(file->record_length);
    const uint8_t* answer = file->record_buffer;
    int answered = last_data_length() < file->record_length ? last_data_length()
                                                            : file->record_length;
    int keys = answer[kStatKeyCountOffset];
    std::printf("record length: %u\n", get_u16(answer));
    std::printf("page size: %u\n", get_u16(answer + kStatPageSizeOffset));
    std::printf("records: %lu\n", static_cast<unsigned long>(get_u32(answer + kStatRecordsOffset)));
    std::printf("keys: %d\n", keys);
    int s = 0;
    for (int k = 0; k < keys; ++k) {
        bool more = true;
        while (more && kFileSpecSize + (s + 1) * kKeySpecSize <= answered) {
            const uint8_t* spec = answer + kFileSpecSize + s * kKeySpecSize;
            uint16_t flags = get_u16(spec + kSegmentFlagsOffset);
            std::printf("key %d segment: position %u, length %u, flags 0x%04X%s%s%s, type %u\n", k,
                        get_u16(spec), get_u16(spec + kSegmentLengthOffset), flags,
                        flags & kKeyDuplicates ? ", duplicates" : ", unique",
                        flags & kKeyModifiable ? ", modifiable" : "",
                        flags & kKeyCaseInsensitive ? ", case-insensitive" : "",
                        spec[kSegmentTypeOffset]);
            more = (flags & kSegmentContinues) != 0;
            ++s;
        }
    }
    std::printf("segments: %d\n", s);
    close_record_file(file);
    return kExitOk;
}

bool wants_help(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

int usage_error(const char* message, const char* help) {
    std::fprintf(stderr, "userfile: %s\n%s", message, help);
    return kExitUsage;
}

int run(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitOk;
    }
    std::string command = argv[1];
    struct Command {
        const char* name;
        const char* help;
    };
    const Command commands[] = {{"create", kCreateHelp}, {"import", kImportHelp},
                                {"export", kExportHelp}, {"list", kListHelp},
                                {"stat", kStatHelp}};
    const char* help = nullptr;
    for (const Command& c : commands) {
        if (command == c.name) help = c.help;
    }
    if (help == nullptr) return usage_error(("unknown command '" + command + "'").c_str(), kUsage);
    if (wants_help(argc, argv)) {
        std::fputs(help, stdout);
        return kExitOk;
    }

    std::vector<const char*> operands;
    long record_length = kUserRecordLength;
    for (int i = 2; i < argc; ++i) {
        if (command == "create" && std::strcmp(argv[i], "--record-length") == 0) {
            long long value = 0;
            if (i + 1 >= argc || !parse_integer(argv[i + 1], kUserRecordLength, kMaxRecordLength, value)) {
                return usage_error("--record-length takes a number from 338 to 4088", help);
            }
            record_length = static_cast<long>(value);
            ++i;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            return usage_error((std::string("unknown option '") + argv[i] + "'").c_str(), help);
        } else {
            operands.push_back(argv[i]);
        }
    }

    size_t least = command == "import" ? 2 : 1;
    size_t most = command == "import" || command == "export" ? 2 : 1;
    if (operands.size() < least || operands.size() > most) {
        return usage_error("wrong number of arguments", help);
    }
    if (command == "create") return command_create(operands[0], static_cast<uint16_t>(record_length));
    if (command == "import") return command_import(operands[0], operands[1]);
    if (command == "export") return command_export(operands[0], operands.size() > 1 ? operands[1] : nullptr);
    if (command == "list") return command_list(operands[0]);
    return command_stat(operands[0]);
}

} // namespace

int main(int argc, char** argv) {
    // A Linux tool: its output is stdout and stderr. The emulated screen stays
    // off the terminal unless the user asks for it; a record-manager failure is
    // told on stderr from the catastrophe box's text.
    setenv("DOS_DISPLAY", "off", 0);
    int status = kExitOk;
    int16_t resumed = with_recovery_point([&] { status = run(argc, argv); });
    if (resumed != 0) {
        print_catastrophe_text();
        return kExitRecordManager;
    }
    return status;
}
