// fuzz-libs: userfile_parts
// Fuzz target of the CSV reader: the first byte chooses where the input lies
// against the stream reader's buffer (at its start, or behind one plain row
// that fills it but for a few bytes) and whether the stream ends in a read
// error (bit 4); the rest is the CSV. The input is read from memory and from a
// stream: both give the same rows and the same fault, a read error gives
// none of the rows it may have cut, input without quotes gives its lines
// split at commas (but empty lines at its end, and up to a Ctrl-Z that is its
// last byte; a Ctrl-Z anywhere else is a fault), and the rows written back
// read back the same.
// Module state: none.
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "tools/userfile/csv.h"

namespace fuzz_csv {
namespace {

// Bytes of the input that the stream's first buffer holds behind the plain
// row (bits 0-3; 0: no row, the input at the buffer's start). The buffer
// takes 65536 bytes at a time. The row costs the reader a buffer of bytes,
// so most inputs go without it.
constexpr std::size_t kStreamBuffer = 65536;
constexpr std::size_t kIntoFirstBuffer[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 64};
constexpr uint8_t kReadErrorBit = 0x10;

void check(bool condition) {
    if (!condition) std::abort();
}

struct Outcome {
    std::vector<CsvRow> rows;
    bool failed = false;
    bool read_error = false;
    std::string error;
};

bool same_rows(const CsvRow& a, const CsvRow& b) { return a.line == b.line && a.fields == b.fields; }

Outcome read_all(CsvReader& reader) {
    Outcome outcome;
    CsvRow row;
    while (reader.next(row)) outcome.rows.push_back(row);
    check(!reader.next(row)); // the end, or the fault, stays
    outcome.failed = reader.failed();
    outcome.read_error = reader.read_error();
    outcome.error = reader.error();
    return outcome;
}

// A stream of `prefix` bytes of one plain row ('p' up to its LF), then
// `text`; it ends there, or with a read error.
struct Source {
    std::size_t prefix;
    const std::string* text;
    std::size_t at;
    bool fails;
};

ssize_t read_source(void* cookie, char* into, std::size_t room) {
    Source* source = static_cast<Source*>(cookie);
    std::size_t total = source->prefix + source->text->size();
    std::size_t n = total - source->at < room ? total - source->at : room;
    if (n == 0) return source->fails ? -1 : 0;
    for (std::size_t done = 0; done < n;) {
        std::size_t at = source->at + done;
        std::size_t piece;
        if (at + 1 < source->prefix) {
            piece = std::min(n - done, source->prefix - 1 - at);
            std::memset(into + done, 'p', piece);
        } else if (at < source->prefix) {
            piece = 1;
            into[done] = '\n';
        } else {
            piece = n - done;
            std::memcpy(into + done, source->text->data() + (at - source->prefix), piece);
        }
        done += piece;
    }
    source->at += n;
    return static_cast<ssize_t>(n);
}

Outcome read_stream(std::size_t prefix, const std::string& text, bool fails) {
    Source source{prefix, &text, 0, fails};
    std::FILE* in = fopencookie(&source, "r", cookie_io_functions_t{read_source, nullptr, nullptr, nullptr});
    check(in != nullptr);
    CsvReader reader(in);
    Outcome outcome = read_all(reader);
    std::fclose(in);
    return outcome;
}

// The rows of a text without quotes: its lines (LF or CR LF ended, the last
// one's end optional) split at every comma, empty lines at its end left out.
std::vector<CsvRow> split_plain(const std::string& text) {
    std::vector<CsvRow> rows;
    std::size_t start = 0;
    for (long line = 1; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        if (end > start && text[end - 1] == '\r' && end < text.size()) --end;
        CsvRow row;
        row.line = line;
        for (std::size_t from = start;;) {
            std::size_t comma = text.find(',', from);
            if (comma == std::string::npos || comma >= end) {
                row.fields.push_back(text.substr(from, end - from));
                break;
            }
            row.fields.push_back(text.substr(from, comma - from));
            from = comma + 1;
        }
        rows.push_back(row);
        start = next;
    }
    while (!rows.empty() && rows.back().fields.size() == 1 && rows.back().fields[0].empty()) {
        rows.pop_back();
    }
    return rows;
}

void run(const uint8_t* data, std::size_t size, uint8_t setup) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CsvReader from_memory{std::string_view(text)};
    Outcome memory = read_all(from_memory);
    check(!memory.read_error && memory.failed == !memory.error.empty());
    long error_line = 0;
    const char* error_rest = "";
    if (memory.failed) {
        // "line N: ...", N not before the last row and within the text.
        long last = memory.rows.empty() ? 1 : memory.rows.back().line;
        long lines = 1;
        for (char c : text) lines += c == '\n';
        char* end = nullptr;
        check(memory.error.compare(0, 5, "line ") == 0);
        error_line = std::strtol(memory.error.c_str() + 5, &end, 10);
        error_rest = end;
        check(error_line >= last && error_line <= lines && std::strncmp(end, ": ", 2) == 0);
    }
    // A Ctrl-Z is the end of the text as its last byte, and a fault anywhere else.
    const std::size_t end_mark = text.find('\x1A');
    if (end_mark != std::string::npos && end_mark + 1 < text.size() &&
        text.find('"') == std::string::npos) {
        check(memory.failed);
    } else if (text.find('"') == std::string::npos) {
        std::vector<CsvRow> plain = split_plain(end_mark == std::string::npos ? text : text.substr(0, end_mark));
        check(!memory.failed && plain.size() == memory.rows.size());
        for (std::size_t i = 0; i < plain.size(); ++i) check(same_rows(plain[i], memory.rows[i]));
    }

    // From the stream, behind the plain row when there is one: that row
    // first, then the same rows and fault a line further on.
    std::size_t into = kIntoFirstBuffer[setup & 0x0F];
    std::size_t prefix = into > 0 ? kStreamBuffer - into : 0;
    bool fails = (setup & kReadErrorBit) != 0;
    Outcome stream = read_stream(prefix, text, fails);
    std::size_t skipped = 0;
    if (prefix > 0 && !stream.rows.empty()) {
        const CsvRow& first = stream.rows.front();
        check(first.line == 1 && first.fields.size() == 1 && first.fields[0] == std::string(prefix - 1, 'p'));
        skipped = 1;
    }
    check(prefix == 0 || skipped == 1 || fails);
    const long shift = prefix > 0 ? 1 : 0;
    std::string expected_error =
        memory.failed ? "line " + std::to_string(error_line + shift) + error_rest : std::string();
    if (fails) {
        // The error, unless malformed quoting in the bytes read before it
        // ended the reading first.
        check(stream.read_error ? stream.error.empty() : memory.failed && stream.error == expected_error);
        check(stream.failed && stream.rows.size() - skipped <= memory.rows.size());
    } else {
        check(stream.failed == memory.failed && !stream.read_error && stream.error == expected_error);
        check(stream.rows.size() - skipped == memory.rows.size());
    }
    for (std::size_t i = skipped; i < stream.rows.size(); ++i) {
        CsvRow row = stream.rows[i];
        row.line -= shift;
        check(same_rows(row, memory.rows[i - skipped]));
    }

    // Written back, one row a line: the same rows, and nothing wrong. A row
    // of one empty field is written quoted: an empty line at the end is none.
    std::string written;
    for (const CsvRow& row : memory.rows) {
        if (row.fields.size() == 1 && row.fields[0].empty()) {
            written += "\"\"\n";
            continue;
        }
        for (std::size_t f = 0; f < row.fields.size(); ++f) {
            if (f > 0) written += ',';
            csv_append_field(written, row.fields[f]);
        }
        written += '\n';
    }
    CsvReader again{std::string_view(written)};
    Outcome back = read_all(again);
    check(!back.failed && back.rows.size() == memory.rows.size());
    for (std::size_t i = 0; i < back.rows.size(); ++i) check(same_rows(back.rows[i], memory.rows[i]));
}

} // namespace
} // namespace fuzz_csv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz_csv::run(data + 1, size - 1, data[0]);
    return 0;
}
