// The log side of formatted print: screen_printf's directive rules, written to a
// stream instead of video memory. No module state.
#include "runtime/log_format.h"

#include <cstdint>

#include "console/console.h"

void log_vprintf(std::FILE* stream, const char* format, va_list arguments) {
    static constexpr auto kToStream = [](uint8_t c, void* context) {
        std::fputc(c, static_cast<std::FILE*>(context));
    };
    format_walk(format, arguments, FormatOutput{kToStream, kToStream, stream});
}
