// The log side of formatted print: screen_printf's directive rules, written to a
// stream instead of video memory. No module state.
#include "runtime/log_format.h"

#include <cstdint>
#include <cstring>

namespace {

// Conversion texts: the sign and five digits of -32768 and the zero take 7.
constexpr std::size_t kNumberSize = 8;

// Decimal digits of `value` without leading zeros, behind `sign` when it is set.
void decimal_text(char* out, bool negative, uint16_t magnitude) {
    std::snprintf(out, kNumberSize, "%s%u", negative ? "-" : "", static_cast<unsigned>(magnitude));
}

// Writes `text` as the console's "Writing T" does with N, W and the flags.
void write_field(std::FILE* stream, const char* text, uint8_t n, uint8_t w, bool left, bool zero,
                 bool point) {
    std::size_t length = std::strlen(text);
    if (n == 0) {
        std::fwrite(text, 1, length, stream);
        return;
    }
    std::size_t width = point ? w : n;
    if (point && length > n) length = n;
    std::size_t pad = width > length ? width - length : 0;
    if (!left) {
        for (std::size_t i = 0; i < pad; ++i) std::fputc(zero ? '0' : ' ', stream);
    }
    std::fwrite(text, 1, length, stream);
    if (left) {
        for (std::size_t i = 0; i < pad; ++i) std::fputc(' ', stream);
    }
}

} // namespace

void log_vprintf(std::FILE* stream, const char* format, va_list arguments) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(format);
    while (*p != 0) {
        if (*p != '%') {
            std::fputc(*p++, stream);
            continue;
        }
        const unsigned char* after_percent = ++p;
        uint8_t n = 0, w = 0;
        bool left = false, zero = false, seen = false, point = false;
        for (;;) {
            unsigned char c = *p;
            if (c >= '0' && c <= '9') {
                n = static_cast<uint8_t>(n * 10 + (c - '0'));
                if (n == 0) zero = true; else seen = true;
                ++p;
                continue;
            }
            if (c == '-' && !left && !zero && !seen && !point) {
                left = true;
                ++p;
                continue;
            }
            if (c == '.') {
                point = true;
                w = n;
                n = 0;
                ++p;
                continue;
            }
            if (c == '-' || c == 0) {
                // Given up: the '%' is text, and so is what followed it.
                std::fputc('%', stream);
                p = after_percent;
                break;
            }
            char number[kNumberSize];
            const char* text = number;
            switch (c) {
            case 'd': {
                int16_t value = static_cast<int16_t>(va_arg(arguments, int));
                decimal_text(number, value < 0,
                             static_cast<uint16_t>(value < 0 ? -static_cast<int32_t>(value) : value));
                break;
            }
            case 'u':
                decimal_text(number, false, static_cast<uint16_t>(va_arg(arguments, unsigned)));
                break;
            case 'x':
            case 'X':
                std::snprintf(number, sizeof number, "%X",
                              static_cast<unsigned>(static_cast<uint16_t>(va_arg(arguments, unsigned))));
                break;
            case 'c':
                number[0] = static_cast<char>(va_arg(arguments, int) & 0xFF);
                number[1] = '\0';
                break;
            case 's':
                text = va_arg(arguments, const char*);
                if (text == nullptr) text = "";
                break;
            default:
                // Any other byte stands for itself and takes no argument.
                std::fputc(c, stream);
                ++p;
                text = nullptr;
                break;
            }
            if (text != nullptr) {
                write_field(stream, text, n, w, left, zero, point);
                ++p;
            }
            break;
        }
    }
}
