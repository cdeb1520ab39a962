// The CSV codec of a user account (UserAccount, the user-file layer's
// codec of a record): checked from or written as a CSV row with the columns
// of the import header.
#pragma once

#include <cstdint>
#include <string>

#include "tools/userfile/csv.h"
#include "userfile/user_account.h"

// The CSV header line as export writes it, with its CR LF.
extern const char* const kUserCsvHeader;

// Upper-cases a to z only, as the case-insensitive keys compare.
std::string folded(const std::string& text);

// Plain decimal with an optional minus, within [low, high], into `value`.
// False for anything else (a plus sign, blanks, an empty text).
bool parse_integer(const std::string& text, long long low, long long high, long long& value);

// True when `row` is the import header: the six column names in order, any
// case, the first optionally after a UTF-8 byte-order mark.
bool is_user_header(const CsvRow& row);

// Checks one data row and fills `user`: an id of 1 to 255 bytes and a class
// of at most 19, neither with a zero byte, so the account fits a record with
// their zeros. Its texts are the row's own bytes (valid while the row is
// unchanged); false with the reason in `error`.
bool user_from_row(const CsvRow& row, UserAccount& user, std::string& error);

// Appends `user` to `out` as a CSV row with its CR LF, quoting as needed.
void append_user_row(std::string& out, const UserAccount& user);
