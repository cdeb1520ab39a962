// The CSV reader and writer of the user-file tool: the dialect's edge cases one
// row each, read from a text and from a stream alike, rows that straddle the
// stream's buffer, a stream that cannot be read, and fields written so that
// they read back as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/userfile/csv.h"

namespace {

struct Expected {
    long line;
    std::vector<std::string> fields;
};

struct Outcome {
    std::vector<Expected> rows;
    bool failed = false;
    std::string error;
};

Outcome read_all(CsvReader& reader) {
    Outcome outcome;
    CsvRow row;
    while (reader.next(row)) outcome.rows.push_back({row.line, row.fields});
    outcome.failed = reader.failed();
    outcome.error = reader.error();
    return outcome;
}

Outcome read_text(const std::string& text) {
    CsvReader reader{std::string_view(text)};
    return read_all(reader);
}

Outcome read_stream(const std::string& text) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    CsvReader reader(file);
    Outcome outcome = read_all(reader);
    EXPECT_FALSE(reader.read_error());
    std::fclose(file);
    return outcome;
}

void expect_outcome(const Outcome& got, const std::vector<Expected>& rows, const std::string& error) {
    ASSERT_EQ(got.rows.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(got.rows[r].line, rows[r].line) << "row " << r;
        EXPECT_EQ(got.rows[r].fields, rows[r].fields) << "row " << r;
    }
    EXPECT_EQ(got.failed, !error.empty());
    EXPECT_EQ(got.error, error);
}

TEST(CsvReader, ReadsEveryEdgeCaseAlikeFromATextAndAStream) {
    struct Row {
        std::string input;
        std::vector<Expected> rows; // the rows handed out before any error
        std::string error;          // empty: the input ends cleanly
        // clang-format off
    } rows[] = {
        {"", {}, ""},
        {"a,b,c", {{1, {"a", "b", "c"}}}, ""},                            // no last line end
        {"a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}, ""},       // CR LF
        {"a,b\nc,d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}, ""},           // LF
        {"a\r\nb\nc", {{1, {"a"}}, {2, {"b"}}, {3, {"c"}}}, ""},          // both, mixed
        {",,", {{1, {"", "", ""}}}, ""},                                  // empty fields
        {"a,b,", {{1, {"a", "b", ""}}}, ""},                              // trailing comma
        {"\n", {}, ""},                                                  // an empty line at the end
        {"a\n\r\nb", {{1, {"a"}}, {2, {""}}, {3, {"b"}}}, ""},          // an empty line before a row
        {"a\n\n\r\nb\n", {{1, {"a"}}, {2, {""}}, {3, {""}}, {4, {"b"}}}, ""},
        {"a,b\r\n\r\n", {{1, {"a", "b"}}}, ""},                         // ends with a blank line
        {"a,b\n\n\n", {{1, {"a", "b"}}}, ""},                            // with several
        // Ctrl-Z (1Ah), the end of a DOS text when nothing follows it.
        {"a,b\r\n\x1A", {{1, {"a", "b"}}}, ""},
        {"a,b\x1A", {{1, {"a", "b"}}}, ""},                               // after the last row
        {"a,b\r\n\r\n\x1A", {{1, {"a", "b"}}}, ""},                      // after a blank line
        {"\"a\"\x1A", {{1, {"a"}}}, ""},
        {"a,\x1A", {{1, {"a", ""}}}, ""},
        {"\x1A", {}, ""},
        {"\"a\x1A" "b\",c", {{1, {"a\x1A" "b", "c"}}}, ""},                 // data inside quotes
        {"a,b\r\n\x1A\r\n", {{1, {"a", "b"}}}, "line 2: text after the end-of-file mark (Ctrl-Z, 1Ah)"},
        {"a\x1A" "b,c", {}, "line 1: text after the end-of-file mark (Ctrl-Z, 1Ah)"},
        {"a\r\n\x1A\x1A", {{1, {"a"}}}, "line 2: text after the end-of-file mark (Ctrl-Z, 1Ah)"},
        {"a\r\n\r\n\x1Ax", {{1, {"a"}}}, "line 3: text after the end-of-file mark (Ctrl-Z, 1Ah)"},
        {"\"a\"\x1Ax", {}, "line 1: text after the end-of-file mark (Ctrl-Z, 1Ah)"},
        {"\"a,b\",\"c\"\"d\"", {{1, {"a,b", "c\"d"}}}, ""},               // quoted, doubled quote
        {"\"\",\"\"\"\"", {{1, {"", "\""}}}, ""},                         // empty and lone quote
        {"\"x\ny\",z\nw", {{1, {"x\ny", "z"}}, {3, {"w"}}}, ""},          // LF inside quotes
        {"\"x\r\ny\"\r\n", {{1, {"x\r\ny"}}}, ""},                        // CR LF inside quotes
        {"\"\r\"", {{1, {"\r"}}}, ""},                                    // lone CR inside quotes
        {"\"a\"\r\nb", {{1, {"a"}}, {2, {"b"}}}, ""},
        {"a\rb,c", {{1, {"a\rb", "c"}}}, ""},                             // lone CR is data
        {"a\r", {{1, {"a\r"}}}, ""},
        {"a\r\r\n", {{1, {"a\r"}}}, ""},
        {" a , b ", {{1, {" a ", " b "}}}, ""},                           // blanks kept
        {std::string("a\0b,\xE9", 5), {{1, {std::string("a\0b", 3), "\xE9"}}}, ""},
        // Faults: the rows before them are handed out, nothing after.
        {"a,\"b", {}, "line 1: unterminated quoted field"},
        {"x\n\"a\nb", {{1, {"x"}}}, "line 2: unterminated quoted field"}, // where it opened
        {"\"a\"b", {}, "line 1: text after a closing quote"},
        {"\"a\nb\"c\nd", {}, "line 2: text after a closing quote"},
        {"\"a\" ,b", {}, "line 1: text after a closing quote"},
        {"\"a\"\rb", {}, "line 1: text after a closing quote"},            // lone CR after it
        {"\"a\"\r", {}, "line 1: text after a closing quote"},
        {"a\"b", {}, "line 1: quote inside an unquoted field"},
        {" \"a\"", {}, "line 1: quote inside an unquoted field"},
        {"ok\nbad\"\nmore", {{1, {"ok"}}}, "line 2: quote inside an unquoted field"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "input \"" << row.input << "\"");
        expect_outcome(read_text(row.input), row.rows, row.error);
        expect_outcome(read_stream(row.input), row.rows, row.error);
    }
}

// The stream is read 65536 bytes at a time: a CR LF, a doubled quote or a
// closing quote split over two reads must read as in one piece.
TEST(CsvReader, RowsAcrossTheStreamBufferReadAsFromText) {
    const std::string tails[] = {"x\r\nnext,row\r\n", "\"q\"\"q\",z\r\n", "\"q\"\r\nlast",
                                 "\"a\nb\"\nc", "x\"bad", "x\r\n\r\n\x1A", "x\x1A",
                                 "x\x1Ay", "x\r\n\r\n\r\ny"};
    for (const std::string& tail : tails) {
        for (std::size_t pad = 65530; pad < 65540; ++pad) {
            SCOPED_TRACE(testing::Message() << "tail \"" << tail << "\" after " << pad);
            std::string input = "head\n" + std::string(pad - 5, 'p') + "," + tail;
            Outcome text = read_text(input);
            Outcome stream = read_stream(input);
            ASSERT_EQ(stream.rows.size(), text.rows.size());
            for (std::size_t r = 0; r < text.rows.size(); ++r) {
                EXPECT_EQ(stream.rows[r].line, text.rows[r].line);
                EXPECT_EQ(stream.rows[r].fields, text.rows[r].fields);
            }
            EXPECT_EQ(stream.error, text.error);
        }
    }
}

TEST(CsvReader, AStreamThatCannotBeReadIsAReadErrorNotARow) {
    char pattern[] = "/tmp/csv_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::FILE* directory = std::fopen(pattern, "rb"); // opens, but reading fails
    ASSERT_NE(directory, nullptr);
    CsvReader reader(directory);
    CsvRow row;
    EXPECT_FALSE(reader.next(row));
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(reader.read_error());
    EXPECT_EQ(reader.error(), "");
    std::fclose(directory);
    rmdir(pattern);
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndReadsBackTheSame) {
    struct Row {
        std::string field;
        std::string written;
        // clang-format off
    } rows[] = {
        {"", ""},
        {"plain", "plain"},
        {" blanks ", " blanks "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"cr\r\nlf", "\"cr\r\nlf\""},
        {"M\x81ller", "M\x81ller"},
        {"end\x1A", "\"end\x1A\""},  // a Ctrl-Z read back as data
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        std::string out;
        csv_append_field(out, row.field);
        EXPECT_EQ(out, row.written);
        // Next to a second field, on a row of its own.
        std::string line;
        csv_append_field(line, row.field);
        line += ",end\r\n";
        expect_outcome(read_text(line), {{1, {row.field, "end"}}}, "");
    }
}

} // namespace
