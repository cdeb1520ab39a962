// The utility's pieces below the command line: the report's data line layout
// and the error log's entries byte for byte (a user record's decoding and the
// class test are the user-file layer's: tests/userfile).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"
#include "text/strings.h"
#include "utility/utility.h"

namespace {

namespace fs = std::filesystem;

void put_le(uint8_t* record, int offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A user record with these fields (the id cut to its 256 bytes).
std::vector<uint8_t> record_of(const std::string& id, int16_t days, int32_t available,
                               int32_t ever, int32_t paid) {
    std::vector<uint8_t> record(kUserRecordLength, 0);
    std::memcpy(record.data() + kUserIdOffset, id.data(), std::min<size_t>(id.size(), kUserIdRoom));
    put_le(record.data(), kDaysLeftOffset, static_cast<uint16_t>(days), 2);
    put_le(record.data(), kCreditsAvailableOffset, static_cast<uint32_t>(available), 4);
    put_le(record.data(), kTotalEverOffset, static_cast<uint32_t>(ever), 4);
    put_le(record.data(), kTotalPaidOffset, static_cast<uint32_t>(paid), 4);
    return record;
}

// Each test in its own scratch folder, where the output file is made.
class ReportLine : public support::TempFolderTest {
protected:
    // The bytes the report's data line for `record` puts into an output file.
    std::string report_line(const std::vector<uint8_t>& record) {
        OutputFile* output = open_output_file("line.txt");
        EXPECT_NE(output, nullptr);
        write_report_line(output, read_user_account(record.data()));
        EXPECT_TRUE(close_output_file(output));
        return support::read_file(dir_ / "line.txt");
    }
};

TEST_F(ReportLine, FixedColumnsAndLongIdsPushTheRestRight) {
    struct Case {
        std::vector<uint8_t> record;
        std::string line;
    };
    const std::string b24(24, ' ');
    // clang-format off
    const Case cases[] = {
        // id in 1-30, blank, three 25-wide figures split by blanks, two blanks, days in 6.
        {record_of("a", 0, 0, 0, 0),
         "a" + std::string(29, ' ') + " " + b24 + "0 " + b24 + "0 " + b24 + "0  " + "     0\r\n"},
        {record_of(std::string(30, 'i'), -32768, INT32_MIN, INT32_MIN, INT32_MIN),
         std::string(30, 'i') + " " + std::string(14, ' ') + "-2147483648 " +
             std::string(14, ' ') + "-2147483648 " + std::string(14, ' ') + "-2147483648  " +
             "-32768\r\n"},
        {record_of(std::string(31, 'i'), 32767, -1, 10, INT32_MAX),
         std::string(31, 'i') + " " + std::string(23, ' ') + "-1 " + std::string(23, ' ') +
             "10 " + std::string(15, ' ') + "2147483647  " + " 32767\r\n"},
        {record_of(std::string(256, 'L'), -3, 1, 2, 3),
         std::string(256, 'L') + " " + b24 + "1 " + b24 + "2 " + b24 + "3  " + "    -3\r\n"},
        // A line feed in the id is written as CR LF and counts once in the padding.
        {record_of("a\nb", 7, 8, 9, 10),
         "a\r\nb" + std::string(27, ' ') + " " + b24 + "8 " + b24 + "9 " +
             std::string(23, ' ') + "10  " + "     7\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(report_line(c.record), c.line);
    }
}

// The line as the C library's formatted output puts it through a DOS text
// stream, for ids and figures of every length and sign.
TEST_F(ReportLine, SameBytesAsFormattedOutputThroughATextStream) {
    std::mt19937 random(17);
    for (int i = 0; i < 1500; ++i) {
        std::string id;
        int length = static_cast<int>(random() % (i % 10 == 0 ? 257 : 40));
        for (int c = 0; c < length; ++c) {
            char byte = static_cast<char>(1 + random() % 255);
            id += random() % 20 == 0 ? '\n' : byte;
        }
        // clang-format off
        auto figure = [&random] {
            uint32_t bits = static_cast<uint32_t>(random());
            return static_cast<int32_t>(bits >> (random() % 32));
        };
        // clang-format on
        int32_t sign = random() % 2 ? -1 : 1;
        int16_t days = static_cast<int16_t>(random());
        int32_t available = sign * figure(), ever = figure(), paid = -figure();
        char formatted[1024];
        std::snprintf(formatted, sizeof formatted, "%-30s %25d %25d %25d  %6d\n", id.c_str(),
                      available, ever, paid, days);
        std::string expected;
        for (char c : std::string(formatted)) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
        ASSERT_EQ(report_line(record_of(id, days, available, ever, paid)), expected) << i;
    }
}

// Runs each test in its own scratch folder, the log's home.
class ErrorLogTest : public support::TempFolderTest {
protected:
    std::string log_bytes() const { return support::read_file(dir_ / kErrorLogName); }
};

TEST_F(ErrorLogTest, EveryCodeAppendsItsTextWithCrLf) {
    std::strcpy(list_path, "c:\\bbsv6\\main\\demo.DIS");
    std::strcpy(report_path, "demo.rpt");
    const std::string check = "Check Path you defined and make sure it's correct\r\n";
    struct Case {
        int16_t code;
        std::string entry;
    };
    // clang-format off
    const Case cases[] = {
        {kChargeNotNumber, "Credit charge must be a number!\r\n"},
        {kListOpenFailed, "Cannot open output file c:\\bbsv6\\main\\demo.DIS.\r\n" + check},
        {kUserFileEmpty, "bbsusr.dat is empty!"},
        {kReportOpenFailed, "Cannot open output file demo.rpt.\r\n" + check},
        {kListWriteFailed, "Cannot write output file c:\\bbsv6\\main\\demo.DIS.\r\n"},
        {kReportWriteFailed, "Cannot write output file demo.rpt.\r\n"},
        {kClassTooLong, "Class name too long (14 characters at most)!\r\n"},
        {kKeyTooLong, "Key too long (14 characters at most)!\r\n"},
        {kChargeTooLong, "Credit charge too long (25 characters at most)!\r\n"},
        {kListPathTooLong, "Path too long (60 characters at most)!\r\n"},
        {kReportPathTooLong, "Path too long (64 characters at most)!\r\n"},
        {kListIsUserFile, "Output file c:\\bbsv6\\main\\demo.DIS would overwrite bbsusr.dat!\r\n" + check},
        {kReportIsUserFile, "Output file demo.rpt would overwrite bbsusr.dat!\r\n" + check},
        {0, ""},  // no such code: nothing written
        {99, ""},
    };
    // clang-format on
    std::string expected;
    for (const Case& c : cases) {
        write_error_log(c.code);
        expected += c.entry;
        SCOPED_TRACE(c.code);
        EXPECT_EQ(log_bytes(), expected); // appended after what was there
    }
}

// The entry is dropped: nothing is written anywhere, nothing is said about it,
// and it does not come out with a later entry once the log can be opened.
TEST_F(ErrorLogTest, LogThatCannotBeOpenedDropsTheEntry) {
    fs::create_directory(dir_ / kErrorLogName); // a folder stands in its place
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    write_error_log(kChargeNotNumber);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_empty(dir_ / kErrorLogName));
    fs::remove(dir_ / kErrorLogName);
    write_error_log(kKeyTooLong);
    EXPECT_EQ(log_bytes(), "Key too long (14 characters at most)!\r\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kErrorLogName});
}

} // namespace
