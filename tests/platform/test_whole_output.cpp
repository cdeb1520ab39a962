// Whole outputs and file identity: an output lands under its name complete
// or not at all (a failing write, close or open leaves no partial file and an
// existing target as it was), FIFOs and devices are written in place and never
// removed, stale temporaries of gone writers are removed and nothing else is,
// and host_same_file knows one file by any name.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/machine_test.h"
#include "platform/platform.h"
#include "platform/whole_output.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

class WholeOutputTest : public ::testing::Test {
protected:
    void TearDown() override { test_fail_file_operation(FileOperation::kWrite, 0, 0); }

    std::string at(const std::string& name) const { return folder_.file(name); }
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // Writes `text` through a whole output for `name`; the commit's answer.
    bool write_whole(const std::string& name, const std::string& text, int* error = nullptr) {
        WholeOutput output;
        if (!whole_output_open(&output, at(name).c_str())) {
            if (error != nullptr) *error = errno;
            return false;
        }
        std::fwrite(text.data(), 1, text.size(), output.stream);
        bool ok = whole_output_commit(&output);
        if (error != nullptr) *error = ok ? 0 : errno;
        return ok;
    }

    support::TempFolder folder_;
};

// A process id that no process has (a child that has ended and been reaped).
long gone_process() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST_F(WholeOutputTest, ACommittedOutputReplacesTheTargetWholeAndKeepsItsPermissions) {
    write_file(at("out.txt"), "old");
    ASSERT_EQ(chmod(at("out.txt").c_str(), 0640), 0);
    std::string big(300000, 'x');
    ASSERT_TRUE(write_whole("out.txt", big));
    EXPECT_EQ(read_file(at("out.txt")), big);
    struct stat info;
    ASSERT_EQ(stat(at("out.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"out.txt"}); // no temporary left
    ASSERT_TRUE(write_whole("new.txt", "fresh"));
    EXPECT_EQ(read_file(at("new.txt")), "fresh");
}

TEST_F(WholeOutputTest, AFailureLeavesNoPartialFileAndTheTargetAsItWas) {
    struct Row {
        const char* what;
        FileOperation operation;
        int error;
        bool target_exists;
    };
    // clang-format off
    const Row rows[] = {
        {"a full disk, new target",      FileOperation::kWrite, ENOSPC, false},
        {"a full disk, existing target", FileOperation::kWrite, ENOSPC, true},
        {"an I/O error on a write",      FileOperation::kWrite, EIO,    true},
        {"a failing close",              FileOperation::kClose, EIO,    true},
        {"a failing open",               FileOperation::kOpen,  EACCES, true},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::error_code ignored;
        fs::remove(at("out.txt"), ignored);
        if (row.target_exists) write_file(at("out.txt"), "old");
        test_fail_file_operation(row.operation, 1, row.error, true, "out.txt");
        int error = 0;
        EXPECT_FALSE(write_whole("out.txt", std::string(200000, 'y'), &error)) << row.what;
        test_fail_file_operation(row.operation, 0, 0);
        EXPECT_EQ(error, row.error) << row.what;
        EXPECT_EQ(fs::exists(at("out.txt")), row.target_exists) << row.what;
        if (row.target_exists) {
            EXPECT_EQ(read_file(at("out.txt")), "old") << row.what;
        }
        EXPECT_EQ(names().size(), row.target_exists ? 1u : 0u) << row.what;
    }
}

TEST_F(WholeOutputTest, AnAbandonedOutputLeavesTheTargetAsItWas) {
    write_file(at("out.txt"), "old");
    WholeOutput output;
    ASSERT_TRUE(whole_output_open(&output, at("out.txt").c_str()));
    std::fputs("half", output.stream);
    whole_output_abandon(&output);
    EXPECT_EQ(output.stream, nullptr);
    EXPECT_EQ(read_file(at("out.txt")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(WholeOutputTest, ALinkIsFollowedAndStaysALink) {
    write_file(at("real.txt"), "old");
    fs::create_symlink("real.txt", at("link.txt"));
    ASSERT_TRUE(write_whole("link.txt", "new"));
    EXPECT_TRUE(fs::is_symlink(at("link.txt")));
    EXPECT_EQ(read_file(at("real.txt")), "new");
}

TEST_F(WholeOutputTest, FifosAndDevicesAreWrittenInPlaceAndNeverRemoved) {
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    pid_t reader = fork();
    if (reader == 0) {
        int fd = open(at("pipe").c_str(), O_RDONLY);
        std::string got;
        char chunk[256];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, n);
        _exit(got == "through the pipe" ? 0 : 1);
    }
    ASSERT_TRUE(write_whole("pipe", "through the pipe"));
    int status = -1;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(host_file_kind(at("pipe").c_str()), HostFileKind::kFifo);

    WholeOutput output;
    ASSERT_TRUE(whole_output_open(&output, "/dev/null"));
    EXPECT_TRUE(output.direct);
    std::fputs("gone", output.stream);
    EXPECT_TRUE(whole_output_commit(&output));
    if (fs::exists("/dev/full")) {
        ASSERT_TRUE(whole_output_open(&output, "/dev/full"));
        std::fputs("full", output.stream);
        EXPECT_FALSE(whole_output_commit(&output));
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(host_file_kind("/dev/full"), HostFileKind::kDevice);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

TEST_F(WholeOutputTest, AFolderOrAMissingFolderIsRefusedAndNothingIsMade) {
    fs::create_directory(at("folder"));
    int error = 0;
    EXPECT_FALSE(write_whole("folder", "x", &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(write_whole("no/such/out.txt", "x", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(names(), std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(at("folder")));
}

TEST_F(WholeOutputTest, OnlyStaleTemporariesOfTheSameTargetAreRemoved) {
    const std::string gone = std::to_string(gone_process());
    const std::string alive = std::to_string(getppid());
    // clang-format off
    struct Row {
        std::string name;
        bool removed;
    };
    const Row rows[] = {
        {"out.txt.partial-" + gone + "-AbC123",   true},  // its writer is gone
        {"out.txt.partial-" + alive + "-AbC123",  false}, // its writer still runs
        {"out.txt.partial-AbC123",                false}, // the record manager's backup's
        {"out.txt.partial-" + gone + "-AbC12",    false}, // not the form: five characters
        {"out.txt.partial-" + gone + "-AbC12-",   false}, // not the form: a dash
        {"other.txt.partial-" + gone + "-AbC123", false}, // another target's
        {"out.txt",                               false}, // the target itself
    };
    // clang-format on
    for (const Row& row : rows) write_file(at(row.name), "x");
    // A temporary whose writer shows no process but holds its lock (one in
    // another process namespace) is kept too.
    const std::string locked = "out.txt.partial-" + gone + "-Locked";
    write_file(at(locked), "x");
    int held = open(at(locked).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    EXPECT_EQ(whole_output_remove_stale(at("out.txt").c_str()), 1);
    for (const Row& row : rows) EXPECT_EQ(fs::exists(at(row.name)), !row.removed) << row.name;
    EXPECT_TRUE(fs::exists(at(locked)));
    close(held);
    // Opening an output for the target removes the stale ones first.
    EXPECT_TRUE(write_whole("out.txt", "new"));
    EXPECT_FALSE(fs::exists(at(locked)));
    EXPECT_EQ(read_file(at("out.txt")), "new");
}

TEST_F(WholeOutputTest, TheSameFileIsKnownByAnyNameAndNoOtherIs) {
    write_file(at("a.dat"), "a");
    write_file(at("b.dat"), "a");
    fs::create_symlink("a.dat", at("soft.dat"));
    fs::create_hard_link(at("a.dat"), at("hard.dat"));
    fs::create_directory(at("sub"));
    struct Row {
        std::string other;
        bool same;
    };
    // clang-format off
    const Row rows[] = {
        {at("a.dat"),                 true},
        {folder_.path().string() + "/sub/../a.dat", true},
        {at("soft.dat"),              true},
        {at("hard.dat"),              true},
        {at("b.dat"),                 false}, // the same bytes, another file
        {at("missing.dat"),           false},
        {at("sub"),                   false},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(host_same_file(at("a.dat").c_str(), row.other.c_str()), row.same) << row.other;
        EXPECT_EQ(host_same_file(row.other.c_str(), at("a.dat").c_str()), row.same) << row.other;
    }
    EXPECT_FALSE(host_same_file(at("missing.dat").c_str(), at("missing.dat").c_str()));
}

} // namespace
