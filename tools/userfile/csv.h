// CSV as the user-file tool reads and writes it (RFC 4180): fields separated by
// commas, rows by LF or CR LF; a quoted field may hold commas, line ends and
// doubled quotes. The reader hands out one row at a time, so a caller can work
// through a file of any length without holding it whole.
//
// Where the reader is stricter or looser than RFC 4180, on purpose:
// - a quote inside an unquoted field, and anything but a comma or a line end
//   after a closing quote, are errors (not taken as data);
// - a CR not followed by LF is data in an unquoted field (only CR LF and LF end
//   a row), and an error right after a closing quote;
// - an empty line is a row of one empty field; the last line end is optional,
//   and no row follows it; empty lines at the very end are no rows (a file
//   that ends with a blank line, as editors on DOS often left it);
// - Ctrl-Z (1Ah) outside a quoted field is the end of the text when it is
//   the input's last byte, as DOS wrote it; anything after one is an error
//   (inside quotes it is data, and the writer quotes a field that holds one).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct CsvRow {
    long line = 0; // where the row begins, counted from 1
    std::vector<std::string> fields;
};

class CsvReader {
public:
    // Reads `in` (not owned; the caller closes it) from its position on.
    // With `copy`, every byte read is also written there (a stream that
    // cannot be read twice, kept to be read again); copy_failed() says
    // whether all of it got there.
    explicit CsvReader(std::FILE* in, std::FILE* copy = nullptr);
    // Reads `text`, which must outlive the reader.
    explicit CsvReader(std::string_view text);

    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next row into `row`: true with one, false at the end of the input or
    // on a fault (then failed() is true; `row` holds nothing of use).
    bool next(CsvRow& row);

    // A fault ended the reading: malformed quoting or the stream's read error.
    bool failed() const { return syntax_error_ || read_error_; }
    // The stream reported a read error (error() is then empty).
    bool read_error() const { return read_error_; }
    // Malformed quoting: "line N: what is wrong", N where the fault lies (for
    // an unterminated quote, the line where it opened).
    const std::string& error() const { return error_; }
    // A write to the copy failed: it does not hold all that was read.
    bool copy_failed() const { return copy_failed_; }

private:
    // The byte `ahead` bytes past the next one (0 or 1), or -1 past the end.
    int peek(std::size_t ahead);
    void skip(std::size_t count) { position_ += count; }
    // At a row's end: LF, or CR LF.
    bool at_line_end();
    // At the end of the text: the input's end, or a Ctrl-Z that is its last
    // byte. A Ctrl-Z with anything after it is also the end, as a fault.
    bool at_text_end();
    // Hands out the next of the empty lines that stand before a row.
    bool blank_row(CsvRow& row);
    bool fail(long line, const char* what);

    std::FILE* in_ = nullptr;    // null when reading a text
    std::FILE* copy_ = nullptr;  // where what is read is copied; null for none
    bool copy_failed_ = false;
    std::vector<char> buffer_;   // bytes read from `in_` and not yet used up
    const char* data_ = nullptr; // buffer_ or the text
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    bool input_ended_ = false; // nothing more comes from `in_`
    long line_ = 1;
    long blank_rows_ = 0; // empty lines read ahead that still are to be rows
    long blank_line_ = 0; // the line of the first of them
    bool syntax_error_ = false;
    bool read_error_ = false;
    std::string error_;
};

// Appends `field` to `out` as CSV: as it is, or quoted with its quotes doubled
// when it holds a comma, a quote, CR or LF.
void csv_append_field(std::string& out, std::string_view field);
