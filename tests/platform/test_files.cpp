// Tests of DOS files on the host: path resolution with drive letters and
// case-insensitive names, DOS text streams, failing writes, and find first /
// find next with DOS wildcards.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "platform/machine_test.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

// A fresh scratch directory per test, removed afterwards.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        folder.emplace();
        dir = folder->path().string();
        saved_dta = dos_get_dta();
    }
    void TearDown() override {
        test_fail_file_operation(FileOperation::kOpen, 0, 0);
        dos_set_dta(saved_dta); // areas of a test die with it
        folder.reset();
    }
    std::string host(const std::string& name) const { return dir + "/" + name; }
    void make(const std::string& name, const std::string& content = "") const {
        support::write_file(host(name), content);
    }
    std::string read(const std::string& name) const { return support::read_file(host(name)); }
    std::optional<support::TempFolder> folder;
    std::string dir;
    void* saved_dta = nullptr;
};

std::string resolved(const std::string& dos_path) {
    char out[4096];
    if (!dos_resolve_path(dos_path.c_str(), out, sizeof out)) return "<fails>";
    return out;
}

TEST_F(Files, PathsResolveWithDrivesSeparatorsAndCaseInsensitiveNames) {
    ASSERT_EQ(mkdir(host("Main").c_str(), 0755), 0);
    make("BBSUSR.DAT");
    make("Main/varidu.cfg");
    make("dup.txt");
    make("DUP.TXT");
    setenv("DOS_DRIVE_Q", dir.c_str(), 1);
    setenv("DOS_DRIVE_R", (dir + "/").c_str(), 1);
    unsetenv("DOS_DRIVE_Z");
    struct Row {
        std::string dos_path;
        std::string host_path; // "<fails>" when resolution fails
    };
    // clang-format off
    const Row rows[] = {
        {dir + "/bbsusr.dat", dir + "/BBSUSR.DAT"},            // found in another case
        {dir + "\\BBSUSR.DAT", dir + "/BBSUSR.DAT"},           // backslash separates
        {dir + "\\MAIN\\VARIDU.CFG", dir + "/Main/varidu.cfg"}, // every component matched
        {"Q:\\main\\Varidu.Cfg", dir + "/Main/varidu.cfg"},    // drive letter mapped
        {"q:main\\varidu.cfg", dir + "/Main/varidu.cfg"},      // lower-case drive, no root
        {"R:\\BBSUSR.DAT", dir + "/BBSUSR.DAT"},               // trailing slash in the setting
        {"Q:\\MAIN\\NEW.TXT", dir + "/Main/NEW.TXT"},          // a new name as spelled
        {"Q:\\NOSUCH\\X.TXT", dir + "/NOSUCH/X.TXT"},          // missing directory: open fails later
        {"Z:\\BBSUSR.DAT", "<fails>"},                         // no such drive
        {"Q:\\dup.txt", dir + "/dup.txt"},                     // in two cases: as spelled
        {"Q:\\DUP.TXT", dir + "/DUP.TXT"},
    };
    // clang-format on
    for (const Row& row : rows) EXPECT_EQ(resolved(row.dos_path), row.host_path) << row.dos_path;

    char tiny[8];
    EXPECT_FALSE(dos_resolve_path("Q:\\BBSUSR.DAT", tiny, sizeof tiny));
    EXPECT_EQ(dos_fopen("Z:\\BBSUSR.DAT", "rb"), nullptr);
    EXPECT_EQ(dos_fopen("Q:\\NOSUCH\\X.TXT", "w"), nullptr);
    EXPECT_EQ(dos_fopen("Q:\\MAIN", "r"), nullptr); // a directory is no file
    EXPECT_EQ(dos_fopen("Q:\\MAIN", "rb"), nullptr);
}

TEST_F(Files, RelativePathsResolveInTheCurrentDirectory) {
    make("MixedCase.Txt");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string got = resolved("MIXEDCASE.TXT");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(got, "MixedCase.Txt");
}

TEST_F(Files, TextStreamsWriteCrLfAndReadItBack) {
    std::string path = host("out.txt");
    std::FILE* file = dos_fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "one\ntwo\n\nend");
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(read("out.txt"), "one\r\ntwo\r\n\r\nend");

    file = dos_fopen(path.c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fputs("\nmore\n", file);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(read("out.txt"), "one\r\ntwo\r\n\r\nend\r\nmore\r\n");

    file = dos_fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("raw\n", file);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(read("out.txt"), "raw\n");
}

std::string read_all(std::FILE* file) {
    std::string text;
    char chunk[97]; // an odd size, so reads end anywhere
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    return text;
}

TEST_F(Files, TextStreamsReadCrLfAsLineEnds) {
    // Long enough that CR LF pairs fall on every buffer boundary.
    std::string disk, program;
    for (int i = 0; i < 5000; ++i) {
        std::string line(static_cast<std::size_t>(i % 7), 'x');
        disk += line + "\r\n";
        program += line + "\n";
    }
    struct Row {
        const char* what;
        std::string disk;
        std::string text; // as a text stream reads it
    };
    // clang-format off
    const Row rows[] = {
        {"CR LF pairs", "a\r\nb\r\n", "a\nb\n"},
        {"a lone CR stays", "a\rb\r", "a\rb\r"},
        {"CR CR LF", "a\r\r\nb", "a\r\nb"},
        {"a bare LF stays", "a\nb", "a\nb"},
        {"Ctrl-Z ends the text", "a\r\n\x1a" "after", "a\n"},
        {"Ctrl-Z in mid-line", "ab\x1a" "cd\r\nef\r\n", "ab"},
        {"Ctrl-Z first", "\x1a" "a\r\n", ""},
        {"long file", disk, program},
    };
    // clang-format on
    for (const Row& row : rows) {
        make("in.txt", row.disk);
        std::FILE* file = dos_fopen(host("in.txt").c_str(), "r");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), row.text) << row.what;
        std::fclose(file);
        file = dos_fopen(host("in.txt").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), row.disk) << row.what;
        std::fclose(file);
    }
    make("lines.txt", "first line\r\nsecond\r\n");
    std::FILE* file = dos_fopen(host("LINES.TXT").c_str(), "r");
    ASSERT_NE(file, nullptr);
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "first line\n");
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "second\n");
    EXPECT_EQ(std::fgets(line, sizeof line, file), nullptr);
    std::fclose(file);
}

TEST_F(Files, BinaryStreamsSeekAndUpdate) {
    make("data.bin", std::string("0123456789"));
    std::FILE* file = dos_fopen(host("data.bin").c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, 4, SEEK_SET), 0);
    std::fputc('X', file);
    ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(file), 10);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(read("data.bin"), "0123X56789");
}

TEST_F(Files, StreamsHaveAHandleClosedOnce) {
    std::FILE* file = dos_fopen(host("handle.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    int handle = dos_file_handle(file);
    EXPECT_GE(handle, 0);
    EXPECT_NE(fcntl(handle, F_GETFD), -1);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(fcntl(handle, F_GETFD), -1);
}

TEST_F(Files, FailingWritesAreNeverReportedAsSuccess) {
    struct Row {
        const char* what;
        const char* mode;
        bool injected;
    };
    // clang-format off
    const Row rows[] = {
        {"disk full, text", "w", false},
        {"disk full, binary", "wb", false},
        {"injected fault, text", "w", true},
        {"injected fault, binary", "ab", true},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string path = row.injected ? host("fault.txt") : std::string("/dev/full");
        std::FILE* file = dos_fopen(path.c_str(), row.mode);
        ASSERT_NE(file, nullptr) << row.what;
        if (row.injected) test_fail_next_file_write();
        std::fprintf(file, "some text\n");
        EXPECT_NE(std::fflush(file), 0) << row.what;
        EXPECT_TRUE(std::ferror(file)) << row.what;
        EXPECT_EQ(std::fclose(file), EOF) << row.what;
    }
    // The fault hits one write only.
    std::FILE* file = dos_fopen(host("after.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("fine\n", file);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(read("after.txt"), "fine\r\n");
}

// An unbuffered stream hands a large write to the file in one piece; when it
// fails the C library reports it short and reads nothing past the data.
TEST_F(Files, FailingLargeUnbufferedWriteIsReportedShort) {
    const std::string data(65536, 'd');
    for (bool injected : {true, false}) {
        std::string path = injected ? host("large.txt") : std::string("/dev/full");
        std::FILE* file = dos_fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::setvbuf(file, nullptr, _IONBF, 0);
        if (injected) test_fail_next_file_write();
        EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), file), 0u) << path;
        EXPECT_TRUE(std::ferror(file)) << path;
        EXPECT_EQ(std::fclose(file), EOF) << path;
        if (injected) {
            EXPECT_EQ(read("large.txt"), "");
        }
    }
}

TEST_F(Files, FailedFlushAtCloseIsReported) {
    std::FILE* file = dos_fopen(host("close.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("buffered until close\n", file);
    test_fail_next_file_write();
    EXPECT_EQ(std::fclose(file), EOF);
}

// Each file service fails with the errno asked for at the nth operation,
// once or from then on, and only on the file named.
TEST_F(Files, InjectedFaultsHitTheNthOperationOfTheNamedFile) {
    make("in.txt", "line one\nline two\n");
    make("other.txt", "other\n");
    struct Row {
        const char* what;
        FileOperation operation;
        int error;
    };
    // clang-format off
    const Row rows[] = {
        {"open", FileOperation::kOpen, EMFILE},
        {"open", FileOperation::kOpen, EACCES},
        {"read", FileOperation::kRead, EIO},
        {"write", FileOperation::kWrite, ENOSPC},
        {"write", FileOperation::kWrite, EFBIG},
        {"close", FileOperation::kClose, EIO},
        {"find", FileOperation::kFind, EIO},
    };
    // clang-format on
    // One operation of the kind on `name` (other kinds do not count towards
    // the fault); true when it failed, with its errno in *error.
    auto attempt = [this](FileOperation operation, const std::string& name, int* error) {
        errno = 0;
        bool failed = false;
        std::FILE* file = nullptr;
        char buffer[64];
        switch (operation) {
        case FileOperation::kOpen:
            file = dos_fopen(host(name).c_str(), "r");
            failed = file == nullptr;
            *error = errno;
            if (file != nullptr) std::fclose(file);
            return failed;
        case FileOperation::kRead:
            file = dos_fopen(host(name).c_str(), "r");
            failed = std::fgets(buffer, sizeof buffer, file) == nullptr && std::ferror(file);
            break;
        case FileOperation::kWrite:
            file = dos_fopen(host(name).c_str(), "a");
            std::fputs("more\n", file);
            failed = std::fflush(file) != 0;
            break;
        case FileOperation::kClose:
            file = dos_fopen(host(name).c_str(), "r");
            failed = std::fclose(file) == EOF;
            *error = errno;
            return failed;
        case FileOperation::kFind: {
            unsigned char area[kFindDataSize] = {};
            dos_set_dta(area);
            failed = dos_find_first((dir + "\\" + name).c_str(), 0) != 0;
            *error = errno;
            dos_set_dta(saved_dta);
            return failed;
        }
        }
        *error = errno;
        std::fclose(file);
        return failed;
    };
    for (const Row& row : rows) {
        // Searches count whatever their pattern.
        bool named = row.operation != FileOperation::kFind;
        for (bool persistent : {false, true}) {
            std::string what = std::string(row.what) + (persistent ? ", from then on" : ", once");
            int error = 0;
            test_fail_file_operation(row.operation, 2, row.error, persistent, "IN.TXT");
            EXPECT_FALSE(attempt(row.operation, "in.txt", &error)) << what << ": first";
            if (named) {
                EXPECT_FALSE(attempt(row.operation, "other.txt", &error)) << what << ": other";
            }
            EXPECT_TRUE(attempt(row.operation, "in.txt", &error)) << what << ": second";
            EXPECT_EQ(error, row.error) << what;
            EXPECT_EQ(attempt(row.operation, "in.txt", &error), persistent) << what << ": third";
            EXPECT_EQ(test_file_operations_seen(), 3u) << what; // other.txt never counts
            EXPECT_EQ(test_file_faults_injected(), persistent ? 2u : 1u) << what;
            test_fail_file_operation(row.operation, 0, 0);
            EXPECT_FALSE(attempt(row.operation, "in.txt", &error)) << what << ": turned off";
        }
    }
}

// Under a file-size limit (ulimit -f) a write past it fails with EFBIG and is
// reported, instead of SIGXFSZ ending the program: the machine ignores the
// signal from program load.
TEST_F(Files, WriteBeyondTheFileSizeLimitFailsInsteadOfEndingTheProgram) {
    std::string path = host("limited.txt");
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        rlimit limit{1024, 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        std::FILE* file = dos_fopen(path.c_str(), "wb");
        if (file == nullptr) _exit(3);
        std::string text(8192, 'x');
        errno = 0;
        bool reported = std::fwrite(text.data(), 1, text.size(), file) < text.size() ||
                        std::fflush(file) != 0;
        reported = reported && errno == EFBIG && std::ferror(file);
        reported = std::fclose(file) == EOF && reported;
        _exit(reported ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A failing open touches nothing: "w" does not empty the file.
TEST_F(Files, FailedOpenLeavesTheFileAlone) {
    make("keep.txt", "kept\r\n");
    test_fail_file_operation(FileOperation::kOpen, 1, ENOSPC);
    EXPECT_EQ(dos_fopen(host("keep.txt").c_str(), "w"), nullptr);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read("keep.txt"), "kept\r\n");
}

// A search that meets a fault part way ends as if the directory ended there.
TEST_F(Files, FailedFindNextEndsTheSearch) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) make(name);
    unsigned char area[kFindDataSize] = {};
    dos_set_dta(area);
    test_fail_file_operation(FileOperation::kFind, 2, EIO);
    ASSERT_EQ(dos_find_first((dir + "\\*.TXT").c_str(), 0), 0);
    EXPECT_EQ(dos_find_next(), 18);
    EXPECT_EQ(test_file_faults_injected(), 1u);
}

// ------------------------------------------------------------ find first/next

struct FindArea {
    unsigned char bytes[kFindDataSize];
    std::string name() const { return reinterpret_cast<const char*>(bytes + kFindNameOffset); }
    unsigned attribute() const { return bytes[kFindAttributeOffset]; }
    unsigned word(std::size_t at) const { return bytes[at] | bytes[at + 1] << 8; }
    unsigned long size() const { return word(26) | static_cast<unsigned long>(word(28)) << 16; }
};

TEST_F(Files, WildcardsMatchTheDosWay) {
    struct Row {
        const char* pattern;
        const char* name;
        bool found;
    };
    // clang-format off
    const Row rows[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "README", true},          // names without extension too
        {"*", "README", true},
        {"*", "README.TXT", false},       // "*" alone: no extension
        {"*.TXT", "readme.txt", true},    // case-insensitive
        {"*.TXT", "README.TX", false},
        {"*.T*", "README.TXT", true},
        {"R*.TXT", "README.TXT", true},
        {"R*ME.TXT", "RXXXXX.TXT", true}, // after "*" the name part is ignored
        {"?EADME.TXT", "README.TXT", true},
        {"README.?", "README", true},     // "?" also matches the blank padding
        {"READ????.*", "READ.C", true},
        {"README?.TXT", "READMEX1.TXT", false},
        {"?.TXT", "A.TXT", true},
        {"?.TXT", "AB.TXT", false},       // one "?" is one place
        {"*.", "README", true},           // no extension only
        {"*.", "README.TXT", false},
        {"README.TXTX", "README.TXT", true}, // parts cut to 8 and 3
        {"VARIDU.CFG", "varidu.cfg", true},
        {"VARIDU.CFG", "VARIDU.CF", false},
        {"*.CFG", "longfilename.cfg", false}, // not an 8.3 name: skipped
        {"*.*", "a.b.c", false},
        {"*.*", "name.text", false},
        {"*.*", ".hidden", false},
        {"*.*", "with space.txt", false},
        {"*.???", "A1!#$%&'.()@", true},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string sub = host("case");
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        support::write_file(sub + "/" + row.name, "x");
        FindArea area{};
        dos_set_dta(area.bytes);
        std::string pattern = sub + "\\" + row.pattern;
        int status = dos_find_first(pattern.c_str(), 0);
        EXPECT_EQ(status, row.found ? 0 : 18) << row.pattern << " vs " << row.name;
        if (row.found && status == 0) {
            EXPECT_EQ(area.name(), row.name);
        }
        std::remove((sub + "/" + row.name).c_str());
        rmdir(sub.c_str());
    }
}

TEST_F(Files, FindWalksTheDirectoryInItsOwnOrder) {
    const char* names[] = {"ONE.CFG", "two.cfg", "Three.Cfg", "four.txt", "LONGNAME1.CFG", "FIVE.CFG"};
    for (const char* name : names) make(name, "12345");
    ASSERT_EQ(mkdir(host("SUB.CFG").c_str(), 0755), 0);

    std::vector<std::string> expected; // readdir order, the files that match
    DIR* listing = opendir(dir.c_str());
    ASSERT_NE(listing, nullptr);
    std::set<std::string> matching = {"ONE.CFG", "two.cfg", "Three.Cfg", "FIVE.CFG"};
    while (dirent* entry = readdir(listing))
        if (matching.count(entry->d_name)) expected.push_back(entry->d_name);
    closedir(listing);

    FindArea area{};
    dos_set_dta(area.bytes);
    EXPECT_EQ(dos_get_dta(), area.bytes);
    std::vector<std::string> found;
    std::string pattern = dir + "\\*.cfg";
    for (int status = dos_find_first(pattern.c_str(), 0); status == 0; status = dos_find_next()) {
        found.push_back(area.name());
        EXPECT_EQ(area.size(), 5u);
        EXPECT_EQ(area.attribute(), 0x20u);
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(dos_find_next(), 18); // stays at the end

    // With the directory attribute, directories are found too.
    std::vector<std::string> with_directories;
    for (int status = dos_find_first(pattern.c_str(), 0x10); status == 0; status = dos_find_next())
        with_directories.push_back(area.name());
    EXPECT_EQ(with_directories.size(), expected.size() + 1);
}

TEST_F(Files, TwoSearchesInTwoAreasDoNotDisturbEachOther) {
    for (const char* name : {"A1.TXT", "A2.TXT", "A3.TXT"}) make(name);
    std::string pattern = dir + "/A*.TXT";
    FindArea first{}, second{};
    dos_set_dta(first.bytes);
    ASSERT_EQ(dos_find_first(pattern.c_str(), 0), 0);
    dos_set_dta(second.bytes);
    ASSERT_EQ(dos_find_first(pattern.c_str(), 0), 0);
    ASSERT_EQ(dos_find_next(), 0);
    ASSERT_EQ(dos_find_next(), 0);
    EXPECT_EQ(dos_find_next(), 18);
    std::set<std::string> rest;
    dos_set_dta(first.bytes);
    rest.insert(first.name());
    while (dos_find_next() == 0) rest.insert(first.name());
    EXPECT_EQ(rest, (std::set<std::string>{"A1.TXT", "A2.TXT", "A3.TXT"}));
}

TEST_F(Files, SearchOverTakenBySixteenOthersEndsInsteadOfWandering) {
    std::vector<std::string> dirs;
    for (int i = 0; i < 17; ++i) {
        dirs.push_back(host("D" + std::to_string(i)));
        ASSERT_EQ(mkdir(dirs.back().c_str(), 0755), 0);
        for (const char* name : {"/X1.TXT", "/X2.TXT"}) support::write_file(dirs.back() + name, "x");
    }
    FindArea first{}, other{};
    dos_set_dta(first.bytes);
    ASSERT_EQ(dos_find_first((dirs[0] + "\\*.TXT").c_str(), 0), 0);
    dos_set_dta(other.bytes);
    for (int i = 1; i < 17; ++i) ASSERT_EQ(dos_find_first((dirs[i] + "\\*.TXT").c_str(), 0), 0);
    dos_set_dta(first.bytes);
    EXPECT_EQ(dos_find_next(), 18);
}

TEST_F(Files, DefaultTransferAreaServesASearch) {
    make("ONLY.TXT");
    ASSERT_NE(dos_get_dta(), nullptr);
    ASSERT_EQ(dos_find_first((dir + "\\*.*").c_str(), 0), 0);
    EXPECT_STREQ(static_cast<const char*>(dos_get_dta()) + kFindNameOffset, "ONLY.TXT");
}

TEST_F(Files, FoundEntryCarriesDosDateAndTime) {
    make("DATED.TXT", std::string(1234, 'z'));
    std::tm when{};
    when.tm_year = 1995 - 1900;
    when.tm_mon = 6 - 1;
    when.tm_mday = 17;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 31;
    when.tm_isdst = -1;
    utimbuf times{std::mktime(&when), std::mktime(&when)};
    ASSERT_EQ(utime(host("DATED.TXT").c_str(), &times), 0);
    FindArea area{};
    dos_set_dta(area.bytes);
    ASSERT_EQ(dos_find_first((dir + "\\dated.*").c_str(), 0), 0);
    EXPECT_EQ(area.size(), 1234u);
    EXPECT_EQ(area.word(22), (13u << 11) | (45u << 5) | 15u); // seconds in twos
    EXPECT_EQ(area.word(24), ((1995u - 1980u) << 9) | (6u << 5) | 17u);
}

TEST_F(Files, BadSearchPathsAreReported) {
    unsetenv("DOS_DRIVE_Y");
    FindArea area{};
    dos_set_dta(area.bytes);
    struct Row {
        std::string pattern;
        int status;
    };
    // clang-format off
    const Row rows[] = {
        {dir + "\\NOSUCH\\*.*", 3},
        {"Y:\\*.*", 3},
        {dir + "\\", 2},
        {dir + "\\*.XYZ", 18},
    };
    // clang-format on
    for (const Row& row : rows) EXPECT_EQ(dos_find_first(row.pattern.c_str(), 0), row.status) << row.pattern;
    FindArea fresh{};
    dos_set_dta(fresh.bytes);
    EXPECT_EQ(dos_find_next(), 18); // no search in this area
}

} // namespace
