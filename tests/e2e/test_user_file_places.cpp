// The user file where the host keeps it, end to end: plova -CR run by a user
// who may only read the folder writes the same report as in a writable one,
// and a damaged user file (cut short, flipped bytes in a record, a key or the
// header) ends plova in the record manager's box with status 90, or reads
// back exactly as it was; never a different report. userfile check tells
// each damaged file (exit 1) from the sound one (exit 0).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "recman/record_coding.h"
#include "support/partner.h"

using namespace e2e;

namespace {

// 300 users, every third in class demo, figures a function of the number.
std::string user_rows() {
    std::string rows;
    for (int i = 1; i <= 300; ++i) {
        char row[96];
        std::snprintf(row, sizeof row, "user%04d,%s,%d,%d,%d,%d\n", i, i % 3 == 0 ? "demo" : "other",
                      i % 365, i * 3, i * 5, i * 7);
        rows += row;
    }
    return rows;
}

RunResult class_report_run(const Scratch& scratch, const fs::path& report,
                           std::optional<std::pair<uid_t, gid_t>> user = std::nullopt,
                           const std::string& program = kPlova) {
    return run_child(scratch, program, {"-CR", "demo", report.string()}, {}, {}, "", user);
}

TEST(UserFilePlaces, AClassReportFromAFolderTheUserMayOnlyReadIsTheSame) {
    auto user = support::unprivileged_user();
    if (!user) GTEST_SKIP() << "no user without the rights to write (root without nobody)";
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, user_rows()));
    using fs::perms;
    const perms kEveryoneRuns = perms::owner_all | perms::group_read | perms::group_exec |
                                perms::others_read | perms::others_exec;
    // The other user may not reach the build (a clone under a folder of mode
    // 700): both runs take a copy of plova in a folder of mode 755 beside
    // the scratch files.
    const fs::path bin = scratch.root() / "bin";
    fs::create_directory(bin);
    fs::permissions(bin, kEveryoneRuns);
    const fs::path plova = bin / "plova";
    fs::copy_file(kPlova, plova);
    fs::permissions(plova, kEveryoneRuns);
    fs::path out = scratch.root() / "out";
    fs::create_directory(out);
    RunResult writable = class_report_run(scratch, out / "writable.rpt", std::nullopt, plova);
    ASSERT_EQ(writable.status, 1) << writable.output;
    const std::vector<std::string> before = scratch.listing();

    // The folder and the file readable only; the report and the screen go to
    // folders that user may write.
    fs::permissions(scratch.root(), perms::all);
    fs::permissions(out, perms::all);
    fs::permissions(scratch.work() / "bbsusr.dat",
                    perms::owner_read | perms::group_read | perms::others_read);
    fs::permissions(scratch.work(), perms::owner_read | perms::owner_exec | perms::group_read |
                                        perms::group_exec | perms::others_read |
                                        perms::others_exec);
    support::ChildOptions probe;
    probe.user = user;
    // The temporary folder itself may lie where that user cannot go (TMPDIR
    // under a folder of mode 700).
    const std::string reach = "test -x '" + plova.string() + "' && test -r '" +
                              (scratch.work() / "bbsusr.dat").string() + "' && test -w '" +
                              out.string() + "'";
    if (support::run_shell(reach, probe).status != 0) {
        fs::permissions(scratch.work(), perms::owner_all);
        GTEST_SKIP() << "the other user cannot reach " << scratch.root()
                     << " (set TMPDIR to a folder everyone may enter)";
    }
    probe.folder = scratch.work();
    if (support::run_shell("test -w .", probe).status == 0) {
        fs::permissions(scratch.work(), perms::owner_all);
        GTEST_SKIP() << "the folder's mode does not bind here";
    }
    RunResult read_only = class_report_run(scratch, out / "read-only.rpt", user, plova);
    fs::permissions(scratch.work(), perms::owner_all);
    EXPECT_EQ(read_only.status, 1) << read_only.output;
    EXPECT_EQ(read_only.screen, writable.screen);
    EXPECT_EQ(read_file(out / "read-only.rpt"), read_file(out / "writable.rpt"));
    EXPECT_FALSE(read_file(out / "writable.rpt").empty());
    EXPECT_EQ(scratch.listing(), before); // nothing left beside the file
}

// Where user `id`'s record lies in the user file, which holds it coded
// (recman/record_coding.h): its coding starts with the control byte of the
// literal run of the id as typed (its key entries hold it in capitals).
std::size_t user_offset(const std::string& bytes, const std::string& id) {
    std::size_t at = bytes.find(id);
    EXPECT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, 0u) << id;
    return at == std::string::npos || at == 0 ? 0 : at - 1;
}

// Where byte `offset` of the record coded at `record` lies in the file (with
// the record's length: where its seal starts).
std::size_t stored_offset(const std::string& bytes, std::size_t record, std::size_t offset) {
    long at = coded_offset(reinterpret_cast<const uint8_t*>(bytes.data()) + record,
                           bytes.size() - record, offset);
    EXPECT_GE(at, 0) << offset;
    return record + static_cast<std::size_t>(at < 0 ? 0 : at);
}

TEST(UserFilePlaces, DamagedUserFilesEndInTheBoxOrReadBackExactly) {
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, user_rows()));
    const fs::path file = scratch.work() / "bbsusr.dat";
    const std::string sound = read_file(file);
    RunResult good = class_report_run(scratch, scratch.root() / "good.rpt");
    ASSERT_EQ(good.status, 1);
    const std::string report = read_file(scratch.root() / "good.rpt");
    ASSERT_FALSE(report.empty());
    ASSERT_EQ(run_child(scratch, kUserfile, {"check", "bbsusr.dat"}).status, 0);

    const std::size_t member = user_offset(sound, "user0150"); // in class demo
    const std::size_t other = user_offset(sound, "user0151");  // not in it
    const std::size_t key = sound.rfind("USER0152");           // a key-0 entry
    auto field = [&](std::size_t record, std::size_t offset) {
        return stored_offset(sound, record, offset);
    };
    const std::size_t seal = field(member, 338); // after the record's coding
    auto flip = [](std::size_t at, uint8_t mask) {
        return [at, mask](std::string& b) { b[at] = static_cast<char>(b[at] ^ mask); };
    };
    auto cut = [](std::size_t bytes) {
        return [bytes](std::string& b) { b.resize(b.size() - bytes); };
    };
    struct Row {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // clang-format off
    const Row rows[] = {
        {"the last 91 bytes cut", cut(91)},
        {"the last page cut", cut(4096)},
        {"half cut", cut(sound.size() / 2)},
        {"a member's credits flipped", flip(field(member, 280), 0x04)},
        {"a member's class flipped", flip(field(member, 257), 0x20)},
        {"another user's days flipped", flip(field(other, 276), 0x01)},
        {"a member's checksum flipped", flip(seal + 9, 0x80)},
        {"a member's change counter flipped", flip(seal, 0x01)},
        {"a user id in a key entry flipped", flip(key + 5, 0x01)},
        {"SQLite's mark flipped", flip(1, 0x01)},
        {"the header's change counter flipped", flip(27, 0x01)},
        {"the header's page count flipped", flip(31, 0x01)},
        {"the application id flipped", flip(68, 0x10)},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes = sound;
        row.damage(bytes);
        ASSERT_NE(bytes, sound);
        write_file(file, bytes);
        fs::remove(scratch.root() / "damaged.rpt");
        fs::remove(scratch.work() / "CATASTRO.TXT");
        RunResult run = class_report_run(scratch, scratch.root() / "damaged.rpt");
        if (run.status == 1) {
            EXPECT_EQ(read_file(scratch.root() / "damaged.rpt"), report);
        } else {
            EXPECT_EQ(run.status, 90);
            ASSERT_EQ(run.screen.size(), 25u);
            bool told = run.screen[11].find("ERROR 2 ") != std::string::npos ||
                        run.screen[11].find("ERROR 30 ") != std::string::npos;
            EXPECT_TRUE(told) << run.screen[11];
        }
        RunResult check = run_child(scratch, kUserfile, {"check", "bbsusr.dat"});
        EXPECT_EQ(check.status, 1) << check.output;
    }
    write_file(file, sound);
    EXPECT_EQ(run_child(scratch, kUserfile, {"check", "bbsusr.dat"}).status, 0);
}

} // namespace

// A user file 600 bytes deep: every userfile command on it by its absolute
// path, and plova from its folder, work as they do in a short one (the host
// opens paths of up to 4096 bytes; SQLite's own VFS took 512). A name past
// the host's limit is told as too long, and a loop of links as a loop.
TEST(UserFilePlaces, AUserFileSixHundredBytesDeepWorksForUserfileAndPlova) {
    Scratch scratch;
    fs::path deep = scratch.work();
    const std::string part(60, 'd');
    while (deep.string().size() + 1 + part.size() + 1 + std::string("bbsusr.dat").size() < 600) {
        deep /= part;
    }
    std::string tail(600 - deep.string().size() - 1 - std::string("bbsusr.dat").size() - 1, 'e');
    deep /= tail;
    fs::create_directories(deep);
    const std::string file = (deep / "bbsusr.dat").string();
    ASSERT_EQ(file.size(), 600u);
    write_file(scratch.root() / "users.csv", kCsvHeader + user_rows());

    struct Row {
        std::vector<std::string> args;
        std::string expected; // in the output
    };
    const std::string copy = (deep / "copy.dat").string();
    const std::string saved = (deep / "users.sav").string();
    const std::string loaded = (deep / "loaded.dat").string();
    // clang-format off
    const Row rows[] = {
        {{"create", file}, ""},
        {{"import", file, (scratch.root() / "users.csv").string()}, ""},
        {{"list", file}, "user0300"},
        {{"stat", file}, "records: 300"},
        {{"export", file, (deep / "out.csv").string()}, ""},
        {{"check", file}, "300 records, sound"},
        {{"backup", file, copy}, ""},
        {{"check", copy}, "300 records, sound"},
        {{"save", file, saved}, ""},
        {{"create", loaded}, ""},
        {{"load", loaded, saved}, ""},
        {{"check", loaded}, "300 records, sound"},
    };
    // clang-format on
    for (const Row& row : rows) {
        RunResult run = run_child(scratch, kUserfile, row.args);
        EXPECT_EQ(run.status, 0) << row.args[0] << ": " << run.output;
        EXPECT_NE(run.output.find(row.expected), std::string::npos) << row.args[0] << ": " << run.output;
    }
    RunResult plova = run_child(scratch, kPlova, {"-CR", "demo", "demo.rpt"}, {}, deep);
    EXPECT_EQ(plova.status, 1) << plova.output;
    EXPECT_NE(read_file(deep / "demo.rpt").find("user0300"), std::string::npos);
    // Nothing of SQLite's stays beside the files.
    for (const auto& entry : fs::directory_iterator(deep)) {
        EXPECT_EQ(entry.path().string().find("-journal"), std::string::npos) << entry.path();
    }

    // Past the host's limit, and a loop of links.
    std::string too_long = scratch.work().string();
    while (too_long.size() <= 4096) too_long += "/x";
    fs::create_symlink("loop-a", scratch.work() / "loop-b");
    fs::create_symlink("loop-b", scratch.work() / "loop-a");
    const Row refusals[] = {
        {{"create", too_long + "/u.dat"}, "u.dat: File name too long"},
        {{"list", too_long + "/u.dat"}, "u.dat: File name too long"},
        {{"list", "loop-a"}, "loop-a: Too many levels of symbolic links"},
        {{"check", "loop-a"}, "loop-a: Too many levels of symbolic links"},
    };
    for (const Row& row : refusals) {
        RunResult run = run_child(scratch, kUserfile, row.args);
        EXPECT_EQ(run.status, 1) << row.args[0] << ": " << run.output;
        EXPECT_NE(run.output.find(row.expected), std::string::npos) << row.args[0] << ": " << run.output;
    }
}
