// Code page 437 text for the terminal (see terminal_text.h).
// No module state.
#include "tools/userfile/terminal_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace {

// Appends byte `b` as \xHH.
void append_hex(std::string& out, unsigned char b) {
    // Holds a backslash, the x, two hex digits and the closing zero: byte 1Ah becomes \x1A.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", b);
    out += text;
}

// Appends the code page 437 glyph of byte `b` as UTF-8.
void append_glyph(std::string& out, unsigned char b) {
    char glyph[4];
    // The call fills glyph and returns its length before append runs, so the array needs no
    // closing zero.
    out.append(glyph, cp437_to_utf8(b, glyph));
}

// The no-break space of code page 437, shown as a blank.
constexpr unsigned char kNoBreakSpace = 0xFF;

} // namespace

// Bytes with a short escape are taken by the switch; the default branch sorts the rest into hex,
// glyph or plain. A literal backslash is doubled, so it cannot be mistaken for the start of an
// escape.
std::string escaped_text(std::string_view text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed, which would make bytes from 80h on negative and break the
        // range tests below.
        unsigned char b = static_cast<unsigned char>(c);
        switch (b) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            // Tab, LF and CR never get here, as the cases above took them. FFh goes to hex even
            // with utf8 set.
            if (b < 0x20 || b == 0x7F || (b >= 0x80 && (!utf8 || b == kNoBreakSpace))) {
                append_hex(out, b);
            } else if (b >= 0x80) {
                append_glyph(out, b);
            } else {
                out += static_cast<char>(b);
            }
        }
    }
    return out;
}

std::string table_text(std::string_view text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (utf8) {
            append_glyph(out, b);
        } else if (b < 0x20 || b == 0x7F) {
            out += '.';
        } else if (b >= 0x80) {
            out += '?';
        } else {
            out += c;
        }
    }
    return out;
}

// Counts the bytes that start a character. The three bytes E2 96 88 count as one cell, since 96
// and 88 have the top bits 10.
std::size_t display_width(std::string_view text) {
    std::size_t cells = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++cells; // not a continuation byte
    }
    return cells;
}

// Padding is reckoned in cells because a glyph may take several bytes; a byte count would leave
// such columns too narrow. Text that is too long is returned whole, not cut.
std::string padded(const std::string& text, std::size_t width) {
    std::size_t cells = display_width(text);
    return cells >= width ? text : text + std::string(width - cells, ' ');
}

bool locale_is_utf8() {
    const char* setting = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C
        // gives false even when LANG names UTF-8.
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
        // A modifier may follow the character set: "UTF-8@euro" stops at the @ and, with the dash
        // dropped and the letters lowered, becomes "utf8".
        if (c == '@') break;
        if (c != '-') charset += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return charset == "utf8";
}

std::string shown_in_message(std::string_view text) { return escaped_text(text, locale_is_utf8()); }
