// Outside text quoted in the tools' messages (a user id from a CSV or a record
// file), made safe to print: control bytes, and bytes the terminal's character
// set cannot show, are written as escapes, so no byte of a user id can move
// the cursor, change colours or hide itself in a message.
#pragma once

#include <string>
#include <string_view>

// `text` with every byte that is not shown as itself escaped: a backslash as
// \\, a double quote as \" (messages put ids in double quotes), the common
// control bytes as \t \n \r, every other control byte (00-1F, 7F) and every
// byte from 80 on as \xHH, upper-case hex. With `utf8` a well-formed UTF-8
// sequence stays as it is, unless it encodes a C1 control (U+0080-U+009F) or
// a character that reorders or hides text (U+200B-U+200F, U+2028-U+202E,
// U+2060-U+206F, U+FEFF): those are escaped byte by byte too.
std::string escaped_text(std::string_view text, bool utf8);

// True when the locale the user runs (LC_ALL, else LC_CTYPE, else LANG) names
// the UTF-8 character set.
bool locale_is_utf8();

// escaped_text for the user's locale.
std::string shown_in_message(std::string_view text);
