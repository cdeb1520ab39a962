// The import's own modules: the set of user ids (repeats found case-folded,
// with the first line, across growth) and escaped text for messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tools/userfile/terminal_text.h"
#include "userfile/user_id_set.h"

namespace {

TEST(UserIdSet, FindsRepeatsCaseFoldedWithTheFirstLine) {
    UserIdSet set;
    long first = -1;
    struct Row {
        std::string id;
        long line;
        bool is_new;
        long first_line; // when not new
    };
    // clang-format off
    const Row rows[] = {
        {"Bob", 2, true, 0},
        {"bob", 3, false, 2},          // a-z fold to A-Z
        {"BOB", 4, false, 2},
        {"Bob ", 5, true, 0},          // a trailing blank is part of the id
        {"B\xF6" "b", 6, true, 0},     // bytes from 80 on are not folded
        {"B\xD6" "b", 7, true, 0},
        {std::string(255, 'x'), 8, true, 0},
        {std::string(255, 'X'), 9, false, 8},
        {std::string(254, 'x'), 10, true, 0},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(set.insert(row.id, row.line, &first), row.is_new) << row.line;
        if (!row.is_new) {
            EXPECT_EQ(first, row.first_line) << row.line;
        }
    }
    EXPECT_EQ(set.size(), 6u);
}

TEST(UserIdSet, KeepsEveryIdAndLineAcrossGrowthAndClear) {
    UserIdSet set;
    long first = 0;
    constexpr long kIds = 300000; // many doublings, blocks of ids past the first
    for (long i = 0; i < kIds; ++i) {
        ASSERT_TRUE(set.insert("user" + std::to_string(i), i + 2, &first)) << i;
    }
    EXPECT_EQ(set.size(), static_cast<std::size_t>(kIds));
    for (long i = 0; i < kIds; i += 997) {
        ASSERT_FALSE(set.insert("USER" + std::to_string(i), kIds + 10, &first)) << i;
        EXPECT_EQ(first, i + 2);
    }
    EXPECT_EQ(set.size(), static_cast<std::size_t>(kIds));
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_TRUE(set.insert("user1", 5, &first));
}

TEST(EscapedText, ControlAndUnshownBytesAreEscaped) {
    struct Row {
        std::string in;
        bool utf8;
        std::string out;
    };
    // clang-format off
    const Row rows[] = {
        {"plain id 42", false, "plain id 42"},
        {"esc\x1b[31mred", false, "esc\\x1B[31mred"},
        {std::string("nul\0x", 5), false, "nul\\x00x"},
        {"\t\n\r\x7f", false, "\\t\\n\\r\\x7F"},
        {"q\"b\\", false, "q\\\"b\\\\"},
        {"M\xC3\xBCller", false, "M\\xC3\\xBCller"},        // not a UTF-8 terminal
        {"M\xC3\xBCller", true, "M\xC3\xBCller"},           // shown as it is
        {"M\x81ller", true, "M\\x81ller"},                  // code page 437, not UTF-8
        {"\xC2\x9B" "2J", true, "\\xC2\\x9B2J"},            // C1 control CSI
        {"a\xE2\x80\xAE" "b", true, "a\\xE2\\x80\\xAEb"},    // right-to-left override
        {"\xC0\xAF", true, "\\xC0\\xAF"},                   // overlong
        {"\xED\xA0\x80", true, "\\xED\\xA0\\x80"},          // surrogate
        {"\xF4\x90\x80\x80", true, "\\xF4\\x90\\x80\\x80"}, // past U+10FFFF
        {"cut \xE2\x82", true, "cut \\xE2\\x82"},           // sequence cut short
        {"\xF0\x9F\x98\x80!", true, "\xF0\x9F\x98\x80!"},   // four bytes, shown
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(escaped_text(row.in, row.utf8), row.out) << row.out;
    }
}

TEST(EscapedText, TheLocaleSaysWhetherTheTerminalTakesUtf8) {
    struct Row {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    };
    // clang-format off
    const Row rows[] = {
        {nullptr, nullptr, "en_GB.UTF-8", true},
        {nullptr, nullptr, "C.utf8", true},
        {nullptr, "de_DE.ISO-8859-1", "en_GB.UTF-8", false},
        {"C", "en_GB.UTF-8", nullptr, false},
        {"", "en_US.UTF-8@euro", nullptr, true},  // an empty setting is no setting
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, nullptr, false},
    };
    // clang-format on
    for (const Row& row : rows) {
        const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
        const char* values[] = {row.lc_all, row.lc_ctype, row.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i] == nullptr) {
                unsetenv(names[i]);
            } else {
                setenv(names[i], values[i], 1);
            }
        }
        EXPECT_EQ(locale_is_utf8(), row.utf8)
            << (row.lc_all ? row.lc_all : "-") << " " << (row.lc_ctype ? row.lc_ctype : "-")
            << " " << (row.lang ? row.lang : "-");
    }
}

} // namespace
