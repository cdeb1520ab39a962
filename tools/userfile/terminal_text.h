// Bytes of a user file shown to people: a user id or a class is code page
// 437 text (what the board's screen shows), decoded to the terminal's
// character set for the table of `list` and for quoting in the tools'
// messages. What is written to files (export, save, the record files) keeps
// the bytes; nothing here is used for them. In messages, control bytes and
// bytes the terminal's character set cannot show are written as escapes, so
// no byte of a user id can move the cursor, change colours or hide itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` (code page 437 bytes) for quoting in a message: a backslash as \\, a
// double quote as \" (messages put ids in double quotes), the common control
// bytes as \t \n \r, every other control byte (00-1F, 7F) as \xHH, upper-case
// hex. Bytes from 80h on: with `utf8` their code page 437 glyph as UTF-8,
// except FFh (a no-break space, which would pass for a blank) as \xFF;
// without it, \xHH.
std::string escaped_text(std::string_view text, bool utf8);

// `text` (code page 437 bytes) for a cell of a table, one character per byte
// so that columns line up: with `utf8` every byte as its code page 437 glyph
// in UTF-8 (control bytes included: the PC's glyphs, never a control);
// without it, printable ASCII as it is, control bytes as '.', bytes from 80h
// on as '?' (the C and POSIX locales' character set is ASCII).
std::string table_text(std::string_view text, bool utf8);

// The number of terminal cells `text` (from table_text) takes: its UTF-8
// characters, each code page 437 glyph being one cell wide.
std::size_t display_width(std::string_view text);

// `text` followed by blanks up to `width` display cells (none when it is as
// wide or wider).
std::string padded(const std::string& text, std::size_t width);

// True when the locale the user runs (LC_ALL, else LC_CTYPE, else LANG) names
// the UTF-8 character set.
bool locale_is_utf8();

// escaped_text for the user's locale.
std::string shown_in_message(std::string_view text);
