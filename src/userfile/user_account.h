// The one codec of a bbsusr.dat user record (its layout in user_record.h):
// a record decoded in place into a UserAccount, a UserAccount written into a
// record, the user id as key 0 holds it, and the class matched in the record
// without decoding it. Decoding copies nothing: the class scan decodes each
// member of a million-user walk, and tests every record's class. No module
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "userfile/user_record.h"

// One user record: the texts are bytes the account does not own (a record's
// own, valid while the record is, or the caller's), each ending before its
// zero byte or at its field's end; the numbers decoded.
struct UserAccount {
    const char* user_id;
    std::size_t user_id_length;
    bool user_id_newline; // a "\n" comes in the id (before its end)
    const char* class_name;
    std::size_t class_name_length;
    int16_t days_left;
    int32_t credits_available;
    int32_t total_ever;
    int32_t total_paid;
};

// The texts of `account` as views.
inline std::string_view user_id_text(const UserAccount& account) {
    return std::string_view(account.user_id, account.user_id_length);
}
inline std::string_view class_name_text(const UserAccount& account) {
    return std::string_view(account.class_name, account.class_name_length);
}

// Decodes the fields of one kUserRecordLength-byte record; a text without its
// zero byte inside its field ends at the field's end. Copies nothing.
UserAccount read_user_account(const uint8_t* record);

// Writes `account` into the `record_length` bytes of `record` (at least
// kUserRecordLength); every byte not named by the layout is zero. Each text
// is cut to its field's room; one that fills its room has no zero byte (an
// account checked for the user file, as the CSV codec checks it, has room
// for its zero).
void write_user_account(const UserAccount& account, uint8_t* record, uint16_t record_length);

// The user id of `record` as key 0 holds it: its bytes up to the first zero,
// at most kUserIdKeyLength of them. Copies nothing.
std::string_view keyed_user_id(const uint8_t* record);

// True when the class field of `record` (kClassNameRoom bytes, ending at its
// zero byte or its end) equals `wanted` as same_text compares texts: letters
// A-Z without regard to case, every other byte exactly.
bool class_matches(const uint8_t* record, const char* wanted);

inline constexpr int kClassTestWords = (kClassNameRoom + 7) / 8;

// The class a scan looks for, made ready once for the test of every record:
// its length, and its bytes folded eight to a word as the field is read,
// with the mask of each word's bytes that lie inside it.
struct ClassTest {
    std::size_t length; // above kClassNameRoom no field matches
    uint8_t first;      // the first byte folded (0 for the empty class)
    int words;
    uint64_t folded[kClassTestWords];
    uint64_t inside[kClassTestWords];
};

// `wanted` made ready for class_test_passes.
ClassTest class_test(const char* wanted);

// class_matches with the class made ready: the field equals it folded over
// its length, and ends there (at its zero byte, or at its room's end).
bool class_test_passes(const ClassTest& test, const uint8_t* record);
