// The import CSV as tests write it: its header and rows of made-up users.
#pragma once

#include <cstdio>
#include <string>

namespace support {

// The header line import wants, with its CR LF.
inline const std::string kUserCsvHeader =
    "user_id,class,days_left,credits_available,total_ever,total_paid\r\n";

// Rows for users `first` to `last`: ids user000001 and on, all in class USER.
inline std::string user_csv_rows(int first, int last) {
    std::string rows;
    char line[96];
    for (int i = first; i <= last; ++i) {
        std::snprintf(line, sizeof line, "user%06d,USER,%d,%d,%d,%d\r\n", i, i % 365, i * 7,
                      i * 13, i % 1000);
        rows += line;
    }
    return rows;
}

} // namespace support
