// The text-file scanner and the DTA-preserving directory search.
//
// Module state (one scan at a time; all zero or empty at program load):
//   scan_state   - 0 idle, 1 opened, 2 file found, 3 line read, 4 file ended
//   path_buffer  - the scan path; its file-name part is overwritten by each
//                  name found (the 67-character directory limit keeps a
//                  12-character name and its zero inside the 80 bytes)
//   name_part    - the first character after the path's directory part
//   scan_stream  - the text file being read; open only in state 3
//   find_data    - the find data area used for the whole scan
//   line_buffer  - tfscan_line: the current line, empty except in state 3
//   value        - tfscan_value: the value of the last key tested, or null
//   saved_dta    - find_first / find_next: the DTA in force before the call
#include "msg/tfscan.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "runtime/catastrophe.h"
#include "text/strings.h"

namespace {

constexpr int kFindNameSize = 13; // an 8.3 name and its zero

int16_t scan_state = kTfscanIdle;
char path_buffer[kTfscanPathSize] = "";
char* name_part = path_buffer;
std::FILE* scan_stream = nullptr;
unsigned char find_data[kFindDataSize] = {};
char line_buffer[kTfscanLineSize] = "";
char* value = nullptr;
void* saved_dta = nullptr;

// State 3: the next line, or the end of the file (a read error counts as the end).
void read_line() {
    if (std::fgets(line_buffer, kTfscanLineSize, scan_stream) == nullptr) {
        line_buffer[0] = '\0';
        std::fclose(scan_stream);
        scan_stream = nullptr;
        scan_state = kTfscanFileEnd;
        return;
    }
    std::size_t length = std::strlen(line_buffer);
    if (length > 0 && line_buffer[length - 1] == '\n') line_buffer[length - 1] = '\0';
    strip_trailing_blanks(line_buffer);
    scan_state = kTfscanLine;
}

} // namespace

int16_t tfscan_open(const char* path) {
    // A stream left open by an unfinished scan is closed, not leaked.
    if (scan_stream != nullptr) {
        std::fclose(scan_stream);
        scan_stream = nullptr;
    }
    copy_bounded(path_buffer, path, kTfscanPathSize);
    name_part = file_name_part(path_buffer);
    if (std::strlen(path) >= static_cast<std::size_t>(kTfscanPathSize) ||
        name_part - path_buffer > kTfscanDirectoryLimit) {
        catastrophe("TFSCAN:  Path too long:\n\"%s\"", path);
    }
    line_buffer[0] = '\0';
    value = nullptr;
    if (!find_first(find_data, path_buffer, 0)) {
        scan_state = kTfscanIdle;
        return 0;
    }
    int16_t count = 1;
    while (find_next(find_data)) ++count;
    find_first(find_data, path_buffer, 0);
    scan_state = kTfscanOpened;
    return count;
}

int16_t tfscan_next() {
    line_buffer[0] = '\0';
    switch (scan_state) {
    case kTfscanOpened:
        scan_state = kTfscanFileFound;
        break;
    case kTfscanFileFound:
        copy_bounded(name_part, reinterpret_cast<const char*>(find_data + kFindNameOffset),
                     kFindNameSize);
        scan_stream = dos_fopen(path_buffer, "r");
        if (scan_stream == nullptr) catastrophe("TFSCAN: Cannot find \"%s\" file", path_buffer);
        read_line();
        break;
    case kTfscanLine:
        read_line();
        break;
    case kTfscanFileEnd:
        scan_state = find_next(find_data) ? kTfscanFileFound : kTfscanIdle;
        break;
    default:
        break;
    }
    return scan_state;
}

int16_t tfscan_keyword(const char* key) {
    value = nullptr;
    if (!same_prefix(key, line_buffer)) return 0;
    value = skip_spaces(line_buffer + std::strlen(key));
    return *value != '\0' ? 1 : 0;
}

void tfscan_take_value() {
    if (value == nullptr) return;
    std::memmove(line_buffer, value, std::strlen(value) + 1);
    value = line_buffer;
}

void tfscan_stop() {
    if (scan_state == kTfscanLine && scan_stream != nullptr) {
        std::fclose(scan_stream);
        scan_stream = nullptr;
    }
    scan_state = kTfscanIdle;
}

char* tfscan_line() { return line_buffer; }
char* tfscan_value() { return value; }
int16_t tfscan_state() { return scan_state; }

int16_t find_first(void* data, const char* pattern, uint16_t attributes) {
    saved_dta = dos_get_dta();
    dos_set_dta(data);
    int status = dos_find_first(pattern, attributes);
    dos_set_dta(saved_dta);
    return status == 0 ? 1 : 0;
}

int16_t find_next(void* data) {
    saved_dta = dos_get_dta();
    dos_set_dta(data);
    int status = dos_find_next();
    dos_set_dta(saved_dta);
    return status == 0 ? 1 : 0;
}
