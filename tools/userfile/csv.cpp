// The CSV reader and writer (see csv.h for the dialect). The reader looks at
// most two bytes ahead, so from a stream it keeps one buffer of input and
// refills it as rows are taken.
#include "tools/userfile/csv.h"

#include <cstring>

namespace {

constexpr std::size_t kBufferSize = 65536; // bytes read from a stream at a time

} // namespace

CsvReader::CsvReader(std::FILE* in) : in_(in), buffer_(kBufferSize), data_(buffer_.data()) {}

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

bool CsvReader::fail(long line, const char* what) {
    // After a read error the bytes may end anywhere: that error is the fault.
    if (read_error_) return false;
    syntax_error_ = true;
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
}

bool CsvReader::next(CsvRow& row) {
    if (failed() || peek(0) < 0) return false;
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
            if (peek(0) >= 0 && peek(0) != ',' && !at_line_end()) {
                return fail(line_, "text after a closing quote");
            }
        } else {
            for (;;) {
                // The plain bytes already buffered in one go; the others (and
                // the buffer's end) one at a time.
                std::size_t start = position_;
                while (position_ < size_) {
                    char c = data_[position_];
                    if (c == ',' || c == '\n' || c == '\r' || c == '"') break;
                    ++position_;
                }
                field.append(data_ + start, position_ - start);
                int c = peek(0);
                if (c < 0 || c == ',' || at_line_end()) break;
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
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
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
