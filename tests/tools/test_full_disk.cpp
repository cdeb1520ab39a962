// A real full disk: a small tmpfs the test mounts in a mount namespace of its
// own (unshare; skipped where the host allows no such mount). export, save
// and msgc writing to it, and import and load into a user file on it, each
// exit 1 naming the target and the reason, leave no partial output (and an
// existing target as it was), and the user file sound and unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/user_csv.h"
#include "support/record_file_check.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

const std::string& kHeader = support::kUserCsvHeader;
const std::string kBin = CORVANE_BIN_DIR;

using support::user_csv_rows;

// Runs `script` with sh in the folder `work`, in a mount namespace of its
// own where a tmpfs of `kilobytes` lies on the folder `disk`; nullopt when
// no way of mounting one is allowed here (unshare with a user namespace, or
// plain unshare as root).
std::optional<support::ChildRun> on_a_small_disk(const fs::path& work, const fs::path& disk,
                                                 int kilobytes, const std::string& script) {
    const std::string mount = "mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs '" +
                              disk.string() + "' || exit 77; ";
    support::ChildOptions options;
    options.folder = work;
    write_file(work / "script.sh", mount + script);
    for (const char* unshare : {"unshare -rm", "unshare -m"}) {
        support::ChildRun probe = support::run_shell(
            std::string(unshare) + " sh -c \"" + mount + "echo mounted\" 2>/dev/null", options);
        if (probe.out == "mounted\n") {
            return support::run_shell(std::string(unshare) + " sh ./script.sh", options);
        }
    }
    return std::nullopt;
}

TEST(FullDisk, NoPartialOutputAndTheUserFileSoundAndUnchanged) {
    support::TempFolder folder;
    const fs::path work = folder.path();
    const fs::path disk = work / "disk";
    fs::create_directory(disk);
    fs::create_directory(work / "after");
    support::ChildOptions options;
    options.folder = work;
    auto tool = [&](const std::string& command) {
        return support::run_shell("'" + kBin + "/" + command, options);
    };
    ASSERT_EQ(tool("userfile' create users.dat").status, 0);
    write_file(work / "users.csv", kHeader + user_csv_rows(1, 5000));
    ASSERT_EQ(tool("userfile' import users.dat users.csv").status, 0);
    ASSERT_EQ(tool("userfile' save users.dat users.sav").status, 0);
    ASSERT_EQ(tool("userfile' create empty.dat").status, 0);
    std::string source = "languages: EN\n";
    for (int n = 0; n < 2000; ++n) source += "message " + std::to_string(n) + "\nEN: " + std::string(200, 'm') + "\n";
    write_file(work / "source.msg", source);
    const std::string users = read_file(work / "users.dat");
    const std::string empty = read_file(work / "empty.dat");

    struct Row {
        const char* what;
        std::string command;   // run in `work`; DISK is the small disk
        bool existing;         // DISK/out holds "old" before
        bool on_disk;          // the user file lies on the disk (DISK/users.dat, empty)
        std::string message;   // on standard error
    };
    // clang-format off
    const Row rows[] = {
        {"export",            "userfile export users.dat disk/out", false, false, "userfile: cannot write disk/out: No space left on device; nothing was written\n"},
        {"export over a file", "userfile export users.dat disk/out", true, false, "userfile: cannot write disk/out: No space left on device; nothing was written\n"},
        {"save",              "userfile save users.dat disk/out",   false, false, "userfile: cannot write disk/out: No space left on device; nothing was written\n"},
        {"save over a file",  "userfile save users.dat disk/out",   true,  false, "userfile: cannot write disk/out: No space left on device; nothing was written\n"},
        {"msgc",              "msgc source.msg disk/out",           false, false, "msgc: disk/out: cannot write the output: No space left on device; nothing was written\n"},
        {"msgc over a file",  "msgc source.msg disk/out",           true,  false, "msgc: disk/out: cannot write the output: No space left on device; nothing was written\n"},
        {"import",            "userfile import disk/users.dat users.csv", false, true, "the disk is full (status 18)"},
        {"load",              "userfile load disk/users.dat users.sav",   false, true, "the disk is full (status 18)"},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::error_code ignored;
        fs::remove_all(work / "after", ignored);
        fs::create_directory(work / "after");
        std::string script;
        if (row.existing) script += "printf old > disk/out; ";
        if (row.on_disk) script += "cp empty.dat disk/users.dat; ";
        script += "'" + kBin + "/" + row.command.substr(0, row.command.find(' ')) + "'" +
                  row.command.substr(row.command.find(' ')) + " 2> after/err; echo $? > after/status; ";
        script += "ls -A disk > after/listing; cp -a disk/. after/";
        std::optional<support::ChildRun> run = on_a_small_disk(work, disk, 96, script);
        if (!run) GTEST_SKIP() << "no tmpfs can be mounted here (unshare -rm and unshare -m refused)";
        EXPECT_EQ(run->status, 0) << row.what << "\n" << run->err;
        EXPECT_EQ(read_file(work / "after" / "status"), "1\n") << row.what;
        const std::string err = read_file(work / "after" / "err");
        if (row.on_disk) {
            EXPECT_NE(err.find("disk/users.dat"), std::string::npos) << row.what << "\n" << err;
            EXPECT_NE(err.find(row.message), std::string::npos) << row.what << "\n" << err;
            EXPECT_NE(err.find("nothing was"), std::string::npos) << row.what << "\n" << err;
            const fs::path after = work / "after" / "users.dat";
            EXPECT_TRUE(support::record_file_image(after.string()).ok()) << row.what;
            EXPECT_EQ(tool("userfile' export after/users.dat").out, kHeader) << row.what;
        } else {
            EXPECT_EQ(err, row.message) << row.what;
            EXPECT_EQ(read_file(work / "after" / "listing"), row.existing ? "out\n" : "") << row.what;
            if (row.existing) {
                EXPECT_EQ(read_file(work / "after" / "out"), "old") << row.what;
            }
        }
        EXPECT_EQ(read_file(work / "users.dat"), users) << row.what;
        EXPECT_EQ(read_file(work / "empty.dat"), empty) << row.what;
    }
}

} // namespace
