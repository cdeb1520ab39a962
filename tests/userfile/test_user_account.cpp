// The codec of a user record: decoding a record in place, the class test in
// the record, and writing an account back.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/strings.h"
#include "userfile/user_account.h"

namespace {

void put_le(uint8_t* record, int offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(UserAccount, FieldsDecodeLittleEndianAndSigned) {
    uint8_t record[kUserRecordLength] = {};
    std::memcpy(record, "alice", 6);
    std::memcpy(record + kClassNameOffset, "SYSOP", 6);
    put_le(record, kDaysLeftOffset, 0xFFFD, 2);             // -3
    put_le(record, kCreditsAvailableOffset, 0x80000000, 4); // INT32_MIN
    put_le(record, kTotalEverOffset, 0x7FFFFFFF, 4);
    put_le(record, kTotalPaidOffset, 0x01020304, 4);
    record[278] = 0x55; // host bytes between the fields are not read
    UserAccount account = read_user_account(record);
    EXPECT_EQ(std::string(account.user_id, account.user_id_length), "alice");
    EXPECT_EQ(std::string(account.class_name, account.class_name_length), "SYSOP");
    EXPECT_EQ(account.user_id, reinterpret_cast<const char*>(record)); // read in place
    EXPECT_EQ(account.days_left, -3);
    EXPECT_EQ(account.credits_available, INT32_MIN);
    EXPECT_EQ(account.total_ever, INT32_MAX);
    EXPECT_EQ(account.total_paid, 0x01020304);
}

TEST(UserAccount, TextsWithoutTheirZeroByteEndAtTheirFieldsEnd) {
    uint8_t record[kUserRecordLength];
    std::memset(record, 'x', sizeof record); // no zero byte anywhere
    UserAccount account = read_user_account(record);
    EXPECT_EQ(std::string(account.user_id, account.user_id_length), std::string(kUserIdRoom, 'x'));
    EXPECT_EQ(std::string(account.class_name, account.class_name_length),
              std::string(kClassNameRoom, 'x'));
}

// The texts end at their first zero byte wherever it lies in the field (the
// field is read eight bytes at a time), and the id tells whether a line feed
// comes before its end: one after the zero byte does not count.
TEST(UserAccount, TextsEndAtTheirFirstZeroAndTheIdTellsItsLineFeeds) {
    for (int length = 0; length <= kUserIdRoom; ++length) {
        for (int feed : {-1, 0, 7, 8, 15, length - 1, length, length + 1}) {
            uint8_t record[kUserRecordLength];
            std::memset(record, 0x80 + length % 100, sizeof record); // bytes of every high value
            if (length < kUserIdRoom) record[kUserIdOffset + length] = 0;
            if (feed >= 0 && feed < kUserIdRoom && feed != length) record[kUserIdOffset + feed] = '\n';
            int class_length = length % (kClassNameRoom + 1);
            if (class_length < kClassNameRoom) record[kClassNameOffset + class_length] = 0;
            SCOPED_TRACE(std::to_string(length) + " / " + std::to_string(feed));
            UserAccount account = read_user_account(record);
            EXPECT_EQ(account.user_id_length, static_cast<size_t>(length));
            EXPECT_EQ(account.user_id_newline, feed >= 0 && feed < length);
            EXPECT_EQ(account.class_name_length, static_cast<size_t>(class_length));
        }
    }
}

// The class is tested in the record exactly as same_text tests the decoded
// class: letters A-Z without case, blanks and bytes from 128 up exactly, a
// field without its zero byte ending at its 20th byte.
TEST(ClassMatches, AgreesWithSameTextOnTheDecodedClass) {
    struct Case {
        std::string field; // the bytes at offset 256 (up to 20), zero-filled after
        const char* wanted;
        bool matches;
    };
    const std::string full(kClassNameRoom, 'q');
    // clang-format off
    const Case cases[] = {
        {"SYSOP", "sysop", true},       {"Sysop", "SYSOP", true},
        {"SYSOP ", "SYSOP", false},     {"SYSOP", "SYSOP ", false},
        {"SYS", "SYSOP", false},        {"SYSOP", "SYS", false},
        {"", "", true},                 {"", "a", false},
        {"\x80x", "\x80X", true},       {"\xe9", "\xc9", false},
        {"[", "{", false},              {"@", "`", false},
        {full, "QQQQQQQQQQQQQQ", false}, {full, full.c_str(), true},
    };
    // clang-format on
    for (const Case& c : cases) {
        uint8_t record[kUserRecordLength] = {};
        std::memcpy(record + kClassNameOffset, c.field.data(), c.field.size());
        record[kDaysLeftOffset] = 'q'; // a full field runs into the next one, never read
        SCOPED_TRACE(c.field + " / " + c.wanted);
        EXPECT_EQ(class_matches(record, c.wanted), c.matches);
        UserAccount account = read_user_account(record);
        std::string decoded(account.class_name, account.class_name_length);
        EXPECT_EQ(same_text(decoded.c_str(), c.wanted) != 0, c.matches);
    }
}

// The same agreement over random classes of bytes near the letters' bounds,
// high bytes and zeros, at every length up to past the field's room.
TEST(ClassMatches, AgreesWithSameTextOnRandomClasses) {
    const char alphabet[] = "aAzZ{`@[mM \x80\xc1\xe1\xfa\xff";
    std::mt19937 random(11);
    int matches = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string wanted;
        int length = static_cast<int>(random() % (kClassNameRoom + 2));
        for (int c = 0; c < length; ++c) wanted += alphabet[random() % (sizeof alphabet - 1)];
        uint8_t record[kUserRecordLength] = {};
        std::string field = wanted.substr(0, kClassNameRoom);
        // Mostly the wanted class in another case, sometimes one byte changed or cut short.
        for (char& c : field) {
            if (c >= 'a' && c <= 'z' && random() % 2)
                c = static_cast<char>(c - 32);
            else if (c >= 'A' && c <= 'Z' && random() % 2)
                c = static_cast<char>(c + 32);
        }
        if (!field.empty() && random() % 3 == 0) {
            field[random() % field.size()] = alphabet[random() % (sizeof alphabet - 1)];
        }
        if (!field.empty() && random() % 5 == 0) field.resize(random() % field.size());
        std::memcpy(record + kClassNameOffset, field.data(), field.size());
        record[kDaysLeftOffset] = 'q';
        UserAccount account = read_user_account(record);
        std::string decoded(account.class_name, account.class_name_length);
        bool expected = same_text(decoded.c_str(), wanted.c_str()) != 0;
        ASSERT_EQ(class_matches(record, wanted.c_str()), expected) << field << " / " << wanted;
        matches += expected;
    }
    EXPECT_GT(matches, 2000);
}

// An account written into a record reads back field for field, every byte
// the layout does not name is zero, texts are cut to their fields' room, and
// key 0 sees at most the id's first 255 bytes.
TEST(UserAccount, WrittenAccountReadsBackAndOnlyItsFieldsAreSet) {
    struct Case {
        std::string id;
        std::string class_name;
        std::size_t id_read;     // bytes of the id read back
        std::size_t class_read;  // bytes of the class read back
        std::size_t id_keyed;    // bytes key 0 holds
    };
    // clang-format off
    const Case cases[] = {
        {"alice", "SYSOP", 5, 5, 5},
        {"a", "", 1, 0, 1},
        {"line\nfeed", "x", 10, 1, 10},
        {std::string(255, 'i'), std::string(19, 'c'), 255, 19, 255},
        {std::string(300, 'i'), std::string(30, 'c'), 256, 20, 255}, // cut to the rooms
    };
    // clang-format on
    for (const Case& c : cases) {
        UserAccount account{};
        account.user_id = c.id.data();
        account.user_id_length = c.id.size();
        account.class_name = c.class_name.data();
        account.class_name_length = c.class_name.size();
        account.days_left = -2;
        account.credits_available = INT32_MIN;
        account.total_ever = INT32_MAX;
        account.total_paid = -1;
        std::vector<uint8_t> record(kUserRecordLength + 10, 0xEE);
        write_user_account(account, record.data(), static_cast<uint16_t>(record.size()));
        UserAccount back = read_user_account(record.data());
        EXPECT_EQ(user_id_text(back), c.id.substr(0, c.id_read)) << c.id.size();
        EXPECT_EQ(class_name_text(back), c.class_name.substr(0, c.class_read)) << c.id.size();
        EXPECT_EQ(back.user_id_newline, c.id.find('\n') != std::string::npos) << c.id.size();
        EXPECT_EQ(back.days_left, -2);
        EXPECT_EQ(back.credits_available, INT32_MIN);
        EXPECT_EQ(back.total_ever, INT32_MAX);
        EXPECT_EQ(back.total_paid, -1);
        EXPECT_EQ(keyed_user_id(record.data()), c.id.substr(0, c.id_keyed)) << c.id.size();
        for (std::size_t at = 0; at < record.size(); ++at) {
            bool id = at < c.id_read;
            bool class_name = at >= kClassNameOffset && at < kClassNameOffset + c.class_read;
            bool number = at >= kDaysLeftOffset && at < kDaysLeftOffset + 2;
            number = number || (at >= kCreditsAvailableOffset && at < kTotalPaidOffset + 4);
            if (!id && !class_name && !number) {
                EXPECT_EQ(record[at], 0) << "byte " << at;
            }
        }
    }
}

} // namespace
