// User accounts as CSV rows (see user_csv.h).
#include "tools/userfile/user_csv.h"

#include <cstring>

namespace {

// Turns a row of parsed CSV fields into a user account, and an account back into a row. The header
// test and the row reader both demand six columns, and the writer puts its values out in the order
// of the same name table. Reading checks the two texts first and then sends the four numbers
// through one bounded integer parser. The account it fills points into the row's strings, so the
// row must outlive it.
constexpr std::size_t kUserIdMaxLength = kUserIdRoom - 1;   // with its zero at 255
constexpr std::size_t kClassMaxLength = kClassNameRoom - 1; // with its zero

// The CSV columns, in order.
constexpr const char* kColumns[] = {"user_id", "class", "days_left",
                                    "credits_available", "total_ever", "total_paid"};
constexpr std::size_t kColumnCount = 6;

} // namespace

const char* const kUserCsvHeader =
    "user_id,class,days_left,credits_available,total_ever,total_paid\r\n";

// Works on ASCII letters alone, whatever the locale; bytes from 80h on pass unchanged.
std::string folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Gathers the digits as a positive number and applies the sign at the end. Leading zeros are
// accepted. After a false result, value may be untouched or may hold the number that was out of
// range.
bool parse_integer(const std::string& text, long long low, long long high, long long& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    // Catches both the empty text and a lone minus.
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Stops long digit strings before v can overflow. For -32768 to 32767 it lets v reach
        // 32768, which "-32768" needs; "32768" without the minus is refused by the final test, and
        // "40000" ends here.
        if (v > high + 1 && v > -low) return false; // far out of range already
    }
    value = negative ? -v : v;
    return value >= low && value <= high;
}

bool is_user_header(const CsvRow& row) {
    if (row.fields.size() != kColumnCount) return false;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        std::string field = row.fields[c];
        // Works on the copy, so the row keeps its mark.
        if (c == 0 && field.rfind("\xEF\xBB\xBF", 0) == 0) field.erase(0, 3); // a byte-order mark
        if (folded(field) != folded(kColumns[c])) return false;
    }
    return true;
}

// Fills user as it goes, so after a false result the account may be partly set and must not be
// used.
bool user_from_row(const CsvRow& row, UserAccount& user, std::string& error) {
    if (row.fields.size() != kColumnCount) {
        error = "expected " + std::to_string(kColumnCount) + " columns, found " +
                std::to_string(row.fields.size());
        return false;
    }
    const std::string& user_id = row.fields[0];
    const std::string& class_name = row.fields[1];
    if (user_id.empty() || user_id.size() > kUserIdMaxLength) {
        error = "user_id must be 1 to 255 bytes long";
        return false;
    }
    if (user_id.find('\0') != std::string::npos) {
        error = "user_id holds a zero byte";
        return false;
    }
    if (class_name.size() > kClassMaxLength) {
        error = "class must be at most 19 bytes long";
        return false;
    }
    if (class_name.find('\0') != std::string::npos) {
        error = "class holds a zero byte";
        return false;
    }
    // These are pointers into row.fields, not copies; changing or freeing the row leaves them
    // dangling.
    user.user_id = user_id.data();
    user.user_id_length = user_id.size();
    user.user_id_newline = user_id.find('\n') != std::string::npos;
    user.class_name = class_name.data();
    user.class_name_length = class_name.size();
    long long value = 0;
    if (!parse_integer(row.fields[2], INT16_MIN, INT16_MAX, value)) {
        error = "days_left must be a whole number from -32768 to 32767";
        return false;
    }
    user.days_left = static_cast<int16_t>(value);
    // The order must match columns 3 to 5 of kColumns, because the loop uses c for both the target
    // and the column name in the error.
    int32_t* credits[] = {&user.credits_available, &user.total_ever, &user.total_paid};
    for (std::size_t c = 0; c < 3; ++c) {
        if (!parse_integer(row.fields[3 + c], INT32_MIN, INT32_MAX, value)) {
            error = std::string(kColumns[3 + c]) +
                    " must be a whole number from -2147483648 to 2147483647";
            return false;
        }
        *credits[c] = static_cast<int32_t>(value);
    }
    return true;
}

void append_user_row(std::string& out, const UserAccount& user) {
    csv_append_field(out, user_id_text(user));
    out += ',';
    csv_append_field(out, class_name_text(user));
    // The casts give the list one element type, which a braced list in a range-for requires.
    // Numbers hold just digits and a minus, so they need no quoting.
    for (long value : {static_cast<long>(user.days_left), static_cast<long>(user.credits_available),
                       static_cast<long>(user.total_ever), static_cast<long>(user.total_paid)}) {
        out += ',';
        out += std::to_string(value);
    }
    out += "\r\n";
}
