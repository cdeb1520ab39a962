// Escaping outside text for messages (see terminal_text.h).
// No module state.
#include "tools/userfile/terminal_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Appends byte `b` as \xHH.
void append_hex(std::string& out, unsigned char b) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", b);
    out += text;
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its
// code point, or 0 when it is not one (a stray or missing continuation byte,
// an overlong form, a surrogate, or past U+10FFFF).
std::size_t utf8_sequence(std::string_view text, uint32_t* code_point) {
    unsigned char lead = static_cast<unsigned char>(text[0]);
    std::size_t length;
    uint32_t value;
    uint32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = value << 6 | (next & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code_point = value;
    return length;
}

// Characters a terminal shows as nothing, or that reorder the text around them.
bool hides_or_reorders(uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) ||     // C1 controls
           (c >= 0x200B && c <= 0x200F) || // zero widths, direction marks
           (c >= 0x2028 && c <= 0x202E) || // line and paragraph separators, embeddings
           (c >= 0x2060 && c <= 0x206F) || // invisible operators, isolates
           c == 0xFEFF;                    // zero-width no-break space
}

} // namespace

std::string escaped_text(std::string_view text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            uint32_t c = 0;
            std::size_t length = utf8 ? utf8_sequence(text.substr(i), &c) : 0;
            if (length == 0 || hides_or_reorders(c)) {
                std::size_t count = length == 0 ? 1 : length;
                for (std::size_t k = 0; k < count; ++k) {
                    append_hex(out, static_cast<unsigned char>(text[i + k]));
                }
                i += count;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (b) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (b < 0x20 || b == 0x7F) {
                append_hex(out, b);
            } else {
                out += static_cast<char>(b);
            }
        }
        ++i;
    }
    return out;
}

bool locale_is_utf8() {
    const char* setting = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != 0) {
            setting = value;
            break;
        }
    }
    if (setting == nullptr) return false;
    // The character set follows the dot: "en_GB.UTF-8", "C.utf8".
    std::string_view name(setting);
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    std::string charset;
    for (char c : name.substr(dot + 1)) {
        if (c == '@') break;
        if (c != '-') charset += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return charset == "utf8";
}

std::string shown_in_message(std::string_view text) { return escaped_text(text, locale_is_utf8()); }
