// String helpers over zero-terminated byte texts: comparison with case folding
// of A-Z only, the digits-only test, blank skipping, trimming of trailing white
// space and ^Z, bounded copy and append, and the file-name part of a path.
// No module state.
#include "text/strings.h"

#include <cstddef>

namespace {

constexpr unsigned char kControlZ = 26;

// Upper-case A-Z become a-z; every other byte stays.
unsigned char fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

bool is_digit(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= '0' && u <= '9';
}

// Blank and TAB, LF, VT, FF, CR; codes above 127 are never white space.
bool is_white(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= 9 && u <= 13);
}

std::size_t length_of(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// The last byte after a '\', '/' or (without either) ':', as an offset.
std::size_t name_offset(const char* path) {
    std::size_t after_separator = 0, after_colon = 0;
    bool separator = false, colon = false;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/') {
            separator = true;
            after_separator = i + 1;
        } else if (path[i] == ':') {
            colon = true;
            after_colon = i + 1;
        }
    }
    if (separator) return after_separator;
    if (colon) return after_colon;
    return 0;
}

} // namespace

int16_t same_text(const char* a, const char* b) {
    std::size_t i = 0;
    for (; a[i] != '\0'; ++i) {
        if (fold(a[i]) != fold(b[i])) return 0;
    }
    return b[i] == '\0' ? 1 : 0;
}

int16_t same_prefix(const char* prefix, const char* text) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (fold(prefix[i]) != fold(text[i])) return 0;
    }
    return 1;
}

int16_t all_digits(const char* text) {
    for (; *text != '\0'; ++text) {
        if (!is_digit(*text)) return 0;
    }
    return 1;
}

char* skip_spaces(char* text) {
    while (*text == ' ') ++text;
    return text;
}

const char* skip_spaces(const char* text) {
    while (*text == ' ') ++text;
    return text;
}

int16_t trimmed_length(const char* text) {
    std::size_t n = length_of(text);
    while (n > 0 && (is_white(text[n - 1]) || static_cast<unsigned char>(text[n - 1]) == kControlZ)) --n;
    return static_cast<int16_t>(n);
}

int16_t strip_trailing_blanks(char* text) {
    std::size_t length = length_of(text);
    std::size_t n = length;
    while (n > 0 && (is_white(text[n - 1]) || static_cast<unsigned char>(text[n - 1]) == kControlZ)) --n;
    text[n] = '\0';
    return static_cast<int16_t>(length - n);
}

char* copy_bounded(char* dest, const char* source, int16_t size) {
    if (size <= 0) return dest;
    int16_t i = 0;
    for (; i < size - 1 && source[i] != '\0'; ++i) dest[i] = source[i];
    for (; i < size; ++i) dest[i] = '\0';
    return dest;
}

char* append_bounded(char* dest, const char* source, int16_t size) {
    // The length of dest, looked for only within the buffer.
    int16_t n = 0;
    while (n < size && dest[n] != '\0') ++n;
    copy_bounded(dest + n, source, static_cast<int16_t>(size - n));
    return dest;
}

char* file_name_part(char* path) { return path + name_offset(path); }

const char* file_name_part(const char* path) { return path + name_offset(path); }
