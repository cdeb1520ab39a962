// The log side of formatted print: every directive writes to the stream what
// screen_printf shows for the same format and argument.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "platform/machine_test.h"
#include "runtime/log_format.h"

namespace {

std::string logged(const char* format, ...) {
    std::FILE* stream = std::tmpfile();
    va_list arguments;
    va_start(arguments, format);
    log_vprintf(stream, format, arguments);
    va_end(arguments);
    std::string text;
    std::rewind(stream);
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    std::fclose(stream);
    return text;
}

// The screen's row 0 up to its last non-blank, after printing there.
template <typename Argument>
std::string shown(const char* format, Argument argument) {
    screen_locate(0, 0);
    screen_clear_line_end();
    screen_printf(format, argument);
    std::string row = test_row_text(0);
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

TEST(LogFormat, NumbersReadAsOnTheScreen) {
    struct Row {
        const char* format;
        int argument;
        const char* text;
    } rows[] = {
        {"%d", -32768, "-32768"},  {"%u", -32768, "32768"},  {"%d", 70000, "4464"},
        {"%u", -1, "65535"},       {"%x", 0, "0"},           {"%04x", 0x1F, "001F"},
        {"%x", 0xABC, "ABC"},      {"%X", 0x12345, "2345"},  {"%-5d|", 42, "42   |"},
        {"%5d", -42, "  -42"},     {"%05d", -42, "00-42"},   {"%-05d|", -42, "-42  |"},
        {"%c", 'Q', "Q"},          {"%3c|", 0, "   |"},      {"%c|", 0, "|"},
        {"%%|%d", 7, "%|7"},       {"%ld|%d", 5, "ld|5"},    {"%5-d|%d", 9, "%5-d|9"},
        {"%--d|%d", 9, "%--d|9"},  {"a%", 0, "a%"},          {"%300d|", 1, "                                           1|"}, // widths are 8 bits: 300 is 44
    };
    for (const Row& row : rows) {
        EXPECT_EQ(logged(row.format, row.argument), row.text) << row.format;
        EXPECT_EQ(shown(row.format, row.argument), row.text) << row.format;
    }
}

TEST(LogFormat, TextsReadAsOnTheScreen) {
    struct Row {
        const char* format;
        const char* argument;
        const char* text;
    } rows[] = {
        {"%s", "BBSUSR.DAT", "BBSUSR.DAT"}, {"%.3s", "abcdef", "abc"},
        {"%6.3s", "abcdef", "   abc"},      {"%-6.3s|", "abcdef", "abc   |"},
        {"%6.10s", "abc", "   abc"},        {"%5.s", "abcdef", "abcdef"},
        {"%5.0s", "abcdef", "abcdef"},      {"%-8s|", "ab", "ab      |"},
        {"%08s", "ab", "000000ab"},         {"%2s", "abcdef", "abcdef"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(logged(row.format, row.argument), row.text) << row.format;
        EXPECT_EQ(shown(row.format, row.argument), row.text) << row.format;
    }
}

TEST(LogFormat, ControlCharactersReachTheLogAsTheyAre) {
    EXPECT_EQ(logged("A\nB\tC\a%s", "\r"), "A\nB\tC\a\r");
}

} // namespace
