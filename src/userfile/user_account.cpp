// The codec of a user record (see user_account.h).
#include "userfile/user_account.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/byte_order.h"

namespace {

// The texts are scanned eight bytes at a time, each eight as one number with
// the first byte lowest (the helpers are inline: each is a few instructions
// of every record's test).
constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;
constexpr uint64_t kNewlines = kEveryByte * '\n';

// The high bit of every zero byte of `word` set; exact up to the lowest zero
// byte (a borrow may mark a byte above it), so the lowest bit set is the
// first zero byte's.
inline uint64_t zero_bytes(uint64_t word) { return (word - kEveryByte) & ~word & kHighBits; }

// The index of the byte whose high bit is the lowest set in `marks`; 8 (past
// the word) for none.
inline size_t first_marked(uint64_t marks) { return static_cast<size_t>(std::countr_zero(marks) / 8); }

// The length of a zero-terminated field of `room` bytes; a field that fills
// its room without a zero ends at its last byte.
size_t text_field_length(const uint8_t* field, size_t room) {
    size_t at = 0;
    for (; at + 8 <= room; at += 8) {
        if (uint64_t zeros = zero_bytes(get_u64(field + at))) return at + first_marked(zeros);
    }
    while (at < room && field[at] != 0) ++at;
    return at;
}

// The length of the id field (as text_field_length gives it) and whether a
// "\n" comes before its end, in one pass.
size_t id_field_length(const uint8_t* field, bool* newline) {
    static_assert(kUserIdRoom % 8 == 0);
    *newline = false;
    for (size_t at = 0; at < kUserIdRoom; at += 8) {
        uint64_t word = get_u64(field + at);
        uint64_t zeros = zero_bytes(word);
        uint64_t newlines = zero_bytes(word ^ kNewlines);
        if ((zeros | newlines) == 0) continue;
        if (newlines != 0 && first_marked(newlines) < first_marked(zeros)) {
            *newline = true;
            return text_field_length(field, kUserIdRoom);
        }
        return at + first_marked(zeros);
    }
    return kUserIdRoom;
}

// Upper-cases the letters a to z only, as same_text folds them, in every
// byte of `word`: a byte below 128 is a to z when adding 0x80 - 'a' to it
// sets its high bit and adding 0x80 - '{' does not (its low seven bits are
// added, so no sum carries into the next byte).
inline uint64_t fold_word(uint64_t word) {
    uint64_t low = word & ~kHighBits;
    uint64_t from_a = low + kEveryByte * (0x80 - 'a');
    uint64_t past_z = low + kEveryByte * (0x80 - 'z' - 1);
    uint64_t letters = from_a & ~past_z & ~word & kHighBits;
    return word - (letters >> 2); // 0x80 >> 2 is 'a' - 'A'
}

// Bytes `at` to `at` + 7 of a field of `room` bytes as one number, the first
// byte lowest; past the room the bytes read as zero (and are not read).
inline uint64_t field_word(const uint8_t* field, size_t at, size_t room) {
    if (at + 8 <= room) return get_u64(field + at);
    uint64_t word = 0;
    for (size_t i = at; i < room; ++i) word |= static_cast<uint64_t>(field[i]) << (8 * (i - at));
    return word;
}

} // namespace

ClassTest class_test(const char* wanted) {
    ClassTest test{};
    test.length = std::strlen(wanted);
    if (test.length > kClassNameRoom) return test;
    uint8_t bytes[kClassTestWords * 8] = {};
    std::memcpy(bytes, wanted, test.length);
    test.first = static_cast<uint8_t>(fold_word(bytes[0]));
    test.words = static_cast<int>((test.length + 7) / 8);
    for (int w = 0; w < test.words; ++w) {
        size_t count = test.length - 8 * static_cast<size_t>(w);
        test.folded[w] = fold_word(get_u64(bytes + 8 * w));
        test.inside[w] = count >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1;
    }
    return test;
}

bool class_test_passes(const ClassTest& test, const uint8_t* record) {
    const uint8_t* field = record + kClassNameOffset;
    // Most records of another class differ in their first byte already.
    if (test.length > kClassNameRoom || fold_word(field[0]) != test.first) return false;
    uint64_t differ = 0;
    for (int w = 0; w < test.words; ++w) {
        uint64_t word = fold_word(field_word(field, 8 * static_cast<size_t>(w), kClassNameRoom));
        differ |= (word ^ test.folded[w]) & test.inside[w];
    }
    return differ == 0 && (test.length == kClassNameRoom || field[test.length] == 0);
}

bool class_matches(const uint8_t* record, const char* wanted) {
    return class_test_passes(class_test(wanted), record);
}

UserAccount read_user_account(const uint8_t* record) {
    UserAccount account;
    account.user_id = reinterpret_cast<const char*>(record + kUserIdOffset);
    account.user_id_length = id_field_length(record + kUserIdOffset, &account.user_id_newline);
    account.class_name = reinterpret_cast<const char*>(record + kClassNameOffset);
    account.class_name_length = text_field_length(record + kClassNameOffset, kClassNameRoom);
    account.days_left = get_i16(record + kDaysLeftOffset);
    account.credits_available = get_i32(record + kCreditsAvailableOffset);
    account.total_ever = get_i32(record + kTotalEverOffset);
    account.total_paid = get_i32(record + kTotalPaidOffset);
    return account;
}

void write_user_account(const UserAccount& account, uint8_t* record, uint16_t record_length) {
    std::memset(record, 0, record_length);
    std::memcpy(record + kUserIdOffset, account.user_id,
                std::min(account.user_id_length, std::size_t{kUserIdRoom}));
    std::memcpy(record + kClassNameOffset, account.class_name,
                std::min(account.class_name_length, std::size_t{kClassNameRoom}));
    put_i16(record + kDaysLeftOffset, account.days_left);
    put_i32(record + kCreditsAvailableOffset, account.credits_available);
    put_i32(record + kTotalEverOffset, account.total_ever);
    put_i32(record + kTotalPaidOffset, account.total_paid);
}

std::string_view keyed_user_id(const uint8_t* record) {
    std::size_t n = 0;
    while (n < std::size_t{kUserIdKeyLength} && record[kUserIdOffset + n] != 0) ++n;
    return std::string_view(reinterpret_cast<const char*>(record + kUserIdOffset), n);
}
