// The import's own modules: the set of user ids (repeats found case-folded,
// with the first line, across growth) and escaped text for messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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
        {"\t\n\r\x7f\x1b", true, "\\t\\n\\r\\x7F\\x1B"},      // controls stay escapes
        {"q\"b\\", false, "q\\\"b\\\\"},
        {"M\x81ller", false, "M\\x81ller"},                  // not a UTF-8 terminal
        {"M\x81ller", true, "M\u00FCller"},                   // code page 437 81h is \u00FC
        {"Ren\x82", true, "Ren\u00E9"},
        {"M\xC3\xBCller", true, "M\u251C\u255Dller"},         // UTF-8 bytes are 437 text too
        {"\xC2\x9B" "2J", true, "\u252C\u00A22J"},            // no C1 control reaches the terminal
        {"a\xE2\x80\xAE" "b", true, "a\u0393\u00C7\u00ABb"},  // nor a direction override
        {"\xB0\xDB\xFE", true, "\u2591\u2588\u25A0"},         // box and block glyphs
        {"nbsp\xFF", true, "nbsp\\xFF"},                     // would pass for a blank
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(escaped_text(row.in, row.utf8), row.out) << row.out;
    }
}

// A table cell: one character per byte, so columns line up in either locale.
TEST(TableText, CodePage437IsDecodedForUtf8AndReplacedForAscii) {
    struct Row {
        std::string in;
        bool utf8;
        std::string out;
        std::size_t cells;
    };
    // clang-format off
    const Row rows[] = {
        {"SYSOP", true, "SYSOP", 5},
        {"SYSOP", false, "SYSOP", 5},
        {"Ren\x82", true, "Ren\u00E9", 4},
        {"Ren\x82", false, "Ren?", 4},
        {"M\xC3\xBCller", true, "M\u251C\u255Dller", 7},     // a UTF-8 id: two 437 glyphs
        {"M\xC3\xBCller", false, "M??ller", 7},
        {"a\x1b[1m\x7f", true, "a\u2190[1m\u2302", 6},       // the PC's glyphs, no control
        {"a\x1b[1m\x7f", false, "a.[1m.", 6},
        {"\xFF", true, "\u00A0", 1},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string shown = table_text(row.in, row.utf8);
        EXPECT_EQ(shown, row.out) << row.out;
        EXPECT_EQ(display_width(shown), row.cells) << row.out;
        EXPECT_EQ(display_width(padded(shown, 20)), std::max<std::size_t>(20, row.cells));
        EXPECT_EQ(padded(shown, row.cells), shown);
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
