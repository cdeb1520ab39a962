// The class scan against the fake record manager: the steps it issues, a
// step that fails after lines were written, which ends the program and leaves
// those lines in the output (the pieces still waiting to be written and the
// buffer being built included), a write that fails at a flush in the middle
// of the scan, and many pieces reaching the file whole and in order.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine_test.h"
#include "platform/platform.h"
#include "record/fake_record_manager.h"
#include "runtime/guarded_alloc.h"
#include "support/files.h"
#include "utility/utility.h"

namespace {

// A 338-byte record with this id and class.
std::vector<uint8_t> user(const char* id, const char* class_name) {
    std::vector<uint8_t> record(kUserRecordLength, 0);
    std::memcpy(record.data() + kUserIdOffset, id, std::strlen(id));
    std::memcpy(record.data() + kClassNameOffset, class_name, std::strlen(class_name));
    return record;
}

void header(OutputFile* output) { write_output_text(output, "head\n"); }
void member(OutputFile* output, const UserAccount& account) {
    write_output_text(output, std::string(account.user_id, account.user_id_length).c_str());
    write_output_text(output, "\n");
}

class ClassScanTest : public FakeManagerTest {};

TEST_F(ClassScanTest, FailingStepEndsTheProgramAndKeepsTheLinesWritten) {
    // clang-format off
    auto scan = [] {
        user_record = static_cast<uint8_t*>(guarded_zeroed_alloc(kUserRecordLength));
        user_file = open_record_file(kUserFileName, kUserRecordLength);
        scan_done = 0;
        fake::answers.push_back({0, user("alice", "SYSOP"), -1, {}});
        fake::answers.push_back({0, user("bob", "demo"), -1, {}});
        fake::answers.push_back({2, {}, -1, {}});
        scan_class_members("sysop", open_output_file("out.txt"), header, member);
    };
    // clang-format on
    EXPECT_EXIT(scan(), ::testing::ExitedWithCode(90), "");
    EXPECT_EQ(support::read_file("out.txt"), "head\r\nalice\r\n");
    EXPECT_NE(catastrophe_log().find("BTRIEVE STEP ERROR 2 ON FILE \"bbsusr.dat\""),
              std::string::npos);
}

// More member lines than a 64 KB piece holds, the report's own lines: the
// outcome and the file's size, with and without a write that fails at the
// first piece, in the middle of the scan.
TEST_F(ClassScanTest, AWriteFailingAtAFlushInTheScanIsAFailedWrite) {
    constexpr int kMembers = 800; // 118-byte lines: past 64 KB
    user_record = static_cast<uint8_t*>(guarded_zeroed_alloc(kUserRecordLength));
    for (bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "failing flush" : "no fault");
        user_file = open_record_file(kUserFileName, kUserRecordLength);
        scan_done = 0;
        for (int i = 0; i < kMembers; ++i) {
            fake::answers.push_back({0, user(("user" + std::to_string(i)).c_str(), "demo"), -1, {}});
        }
        fake::answers.push_back({9, {}, -1, {}});
        OutputFile* output = open_output_file("out.txt");
        ASSERT_NE(output, nullptr);
        if (fault) test_fail_next_file_write();
        EXPECT_EQ(scan_class_members("DEMO", output, header, write_report_line),
                  fault ? ScanOutcome::write_failed : ScanOutcome::done);
        std::size_t size = support::read_file("out.txt").size();
        std::size_t whole = 6 + kMembers * (116 + 2);
        // The failed piece is missing, the rest was written: every piece but
        // the last is exactly 64 KB.
        if (fault) {
            EXPECT_EQ(size, whole - kOutputBufferSize);
        } else {
            EXPECT_EQ(size, whole);
        }
        fake::answers.clear();
    }
}

// A step failing after 64 KB pieces went to the file, more wait to be
// written and more lines wait in the buffer: the process end writes those
// out too. 700 members make one piece and a part; 5,000 make nine pieces,
// more than can wait at once.
TEST_F(ClassScanTest, FailingStepKeepsTheLinesStillInTheBuffer) {
    for (int members : {700, 5000}) {
        SCOPED_TRACE(std::to_string(members) + " members");
        // clang-format off
        auto scan = [members] {
            user_record = static_cast<uint8_t*>(guarded_zeroed_alloc(kUserRecordLength));
            user_file = open_record_file(kUserFileName, kUserRecordLength);
            scan_done = 0;
            for (int i = 0; i < members; ++i) {
                fake::answers.push_back({0, user(("user" + std::to_string(i)).c_str(), "demo"), -1, {}});
            }
            fake::answers.push_back({2, {}, -1, {}});
            scan_class_members("demo", open_output_file("out.txt"), header, write_report_line);
        };
        // clang-format on
        EXPECT_EXIT(scan(), ::testing::ExitedWithCode(90), "");
        std::string text = support::read_file("out.txt");
        EXPECT_EQ(text.size(), 6 + static_cast<std::size_t>(members) * (116 + 2));
        std::string last = "user" + std::to_string(members - 1);
        EXPECT_EQ(text.substr(text.size() - 118, last.size()), last);
    }
}

// Lines of every length from 1 to 250 bytes, some 1.8 MB of them, so that
// lines run past the ends of 64 KB pieces at every offset: the file holds
// every line once, whole and in order, with or without a write failing in
// the middle (which loses exactly its own piece).
TEST_F(ClassScanTest, ManyPiecesReachTheFileWholeAndInOrder) {
    constexpr int kMembers = 14000;
    user_record = static_cast<uint8_t*>(guarded_zeroed_alloc(kUserRecordLength));
    auto id_of = [](int i) {
        std::string id = std::to_string(i) + ":";
        id.resize(1 + static_cast<std::size_t>(i) % 250, static_cast<char>('a' + i % 26));
        return id;
    };
    std::string want = "head\r\n";
    for (int i = 0; i < kMembers; ++i) want += id_of(i) + "\r\n";
    for (unsigned failing : {0u, 7u}) {
        SCOPED_TRACE(failing ? "the seventh write fails" : "no fault");
        user_file = open_record_file(kUserFileName, kUserRecordLength);
        scan_done = 0;
        for (int i = 0; i < kMembers; ++i) {
            fake::answers.push_back({0, user(id_of(i).c_str(), "demo"), -1, {}});
        }
        fake::answers.push_back({9, {}, -1, {}});
        OutputFile* output = open_output_file("out.txt");
        ASSERT_NE(output, nullptr);
        if (failing) test_fail_file_operation(FileOperation::kWrite, failing, EIO, false, "out.txt");
        EXPECT_EQ(scan_class_members("DEMO", output, header, member),
                  failing ? ScanOutcome::write_failed : ScanOutcome::done);
        test_fail_file_operation(FileOperation::kWrite, 0, 0);
        std::string text = support::read_file("out.txt");
        if (failing) {
            std::size_t lost = (failing - 1) * kOutputBufferSize;
            ASSERT_EQ(text.size(), want.size() - kOutputBufferSize);
            EXPECT_EQ(text.substr(0, lost), want.substr(0, lost));
            EXPECT_EQ(text.substr(lost), want.substr(lost + kOutputBufferSize));
        } else {
            EXPECT_EQ(text, want);
        }
        fake::answers.clear();
    }
}

// Step First once, Step Next until end of file, then the user file's Close;
// every record is looked at once, the first included.
TEST_F(ClassScanTest, WalkIsOneStepFirstThenStepNextUntilEndOfFile) {
    user_record = static_cast<uint8_t*>(guarded_zeroed_alloc(kUserRecordLength));
    user_file = open_record_file(kUserFileName, kUserRecordLength);
    scan_done = 0;
    fake::answers.push_back({0, user("alice", "Sysop"), -1, {}});
    fake::answers.push_back({0, user("bob", "SYSOP "), -1, {}});
    fake::answers.push_back({0, user("carol", "SYSOP"), -1, {}});
    fake::answers.push_back({9, {}, -1, {}});
    fake::calls.clear();
    OutputFile* output = open_output_file("out.txt");
    EXPECT_EQ(scan_class_members("sysop", output, header, member), ScanOutcome::done);
    std::vector<uint16_t> operations;
    for (const fake::Call& call : fake::calls) operations.push_back(call.operation);
    EXPECT_EQ(operations, (std::vector<uint16_t>{33, 24, 24, 24, 1}));
    EXPECT_EQ(scan_done, 1);
    EXPECT_EQ(support::read_file("out.txt"), "head\r\nalice\r\ncarol\r\n");
}

} // namespace
