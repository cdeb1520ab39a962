// The CSV reader and writer (see csv.h for the dialect). The reader looks at
// most two bytes ahead, so from a stream it keeps one buffer of input and
// refills it as rows are taken.
#include "tools/userfile/csv.h"

#include <cstring>

namespace {

constexpr std::size_t kBufferSize = 65536; // bytes read from a stream at a time
constexpr int kEndMark = 0x1A;             // Ctrl-Z, the end of a DOS text

} // namespace

CsvReader::CsvReader(std::FILE* in, std::FILE* copy)
    : in_(in), copy_(copy), buffer_(kBufferSize), data_(buffer_.data()) {}

CsvReader::CsvReader(std::string_view text)
    : data_(text.data()), size_(text.size()), input_ended_(true) {}

int CsvReader::peek(std::size_t ahead) {
    if (position_ + ahead >= size_ && !input_ended_) {
        // Keep the bytes not yet used, then fill the rest of the buffer.
        std::size_t kept = size_ - position_;
        std::memmove(buffer_.data(), buffer_.data() + position_, kept);
        std::size_t wanted = buffer_.size() - kept;
        std::size_t got = std::fread(buffer_.data() + kept, 1, wanted, in_);
        if (got < wanted) {
            input_ended_ = true;
            read_error_ = std::ferror(in_) != 0;
        }
        if (copy_ != nullptr && got > 0 && std::fwrite(buffer_.data() + kept, 1, got, copy_) != got) {
            copy_failed_ = true;
        }
        size_ = kept + got;
        position_ = 0;
    }
    if (position_ + ahead >= size_) return -1;
    return static_cast<unsigned char>(data_[position_ + ahead]);
}

bool CsvReader::at_line_end() {
    int c = peek(0);
    return c == '\n' || (c == '\r' && peek(1) == '\n');
}

bool CsvReader::at_text_end() {
    int c = peek(0);
    if (c < 0) return true;
    if (c != kEndMark) return false;
    if (peek(1) >= 0) fail(line_, "text after the end-of-file mark (Ctrl-Z, 1Ah)");
    return true;
}

bool CsvReader::blank_row(CsvRow& row) {
    row.line = blank_line_++;
    --blank_rows_;
    row.fields.resize(1);
    row.fields[0].clear();
    return true;
}

bool CsvReader::fail(long line, const char* what) {
    // After a read error the bytes may end anywhere: that error is the fault.
    if (read_error_) return false;
    syntax_error_ = true;
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
}

bool CsvReader::next(CsvRow& row) {
    if (failed()) return false;
    if (blank_rows_ > 0) return blank_row(row);
    if (at_text_end()) return false;
    if (at_line_end()) {
        // Empty lines: the end of the text when nothing but the end follows
        // them, else one row each, handed out before the row after them.
        blank_line_ = line_;
        while (at_line_end()) {
            skip(peek(0) == '\r' ? 2 : 1);
            ++line_;
            ++blank_rows_;
        }
        if (at_text_end()) {
            blank_rows_ = 0;
            return false;
        }
        return !read_error_ && blank_row(row);
    }
    row.line = line_;
    std::size_t count = 0;
    for (;;) {
        if (count == row.fields.size()) row.fields.emplace_back();
        std::string& field = row.fields[count++];
        field.clear();
        if (peek(0) == '"') {
            long opened = line_;
            skip(1);
            for (;;) {
                int c = peek(0);
                if (c < 0) return fail(opened, "unterminated quoted field");
                if (c == '"') {
                    if (peek(1) == '"') {
                        field += '"';
                        skip(2);
                        continue;
                    }
                    skip(1);
                    break;
                }
                if (c == '\n') ++line_;
                field += static_cast<char>(c);
                skip(1);
            }
            if (at_text_end()) {
                if (failed()) return false;
            } else if (peek(0) != ',' && !at_line_end()) {
                return fail(line_, "text after a closing quote");
            }
        } else {
            for (;;) {
                // The plain bytes already buffered in one go; the others (and
                // the buffer's end) one at a time.
                std::size_t start = position_;
                while (position_ < size_) {
                    char c = data_[position_];
                    if (c == ',' || c == '\n' || c == '\r' || c == '"' || c == kEndMark) break;
                    ++position_;
                }
                field.append(data_ + start, position_ - start);
                int c = peek(0);
                if (c == ',' || at_line_end()) break;
                if (at_text_end()) {
                    if (failed()) return false;
                    break;
                }
                if (c == '"') return fail(line_, "quote inside an unquoted field");
                if (c == '\r') { // a CR of its own is data
                    field += '\r';
                    skip(1);
                }
            }
        }
        if (peek(0) == ',') {
            skip(1);
            continue;
        }
        break;
    }
    row.fields.resize(count);
    if (peek(0) == '\r') skip(1); // only ever the CR of a CR LF here
    if (peek(0) == '\n') {
        skip(1);
        ++line_;
    }
    // A read error may have cut the row short: it is not handed out.
    return !read_error_;
}

void csv_append_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n\x1A") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}
