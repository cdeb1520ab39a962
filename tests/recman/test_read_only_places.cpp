// A user who may only read the record file or its folder (a read-only mount,
// a folder of mode 555): a read-only open and a normal open read everything
// (of a file of an older format too, which stays as it is), only a write
// answers 46, and nothing is left beside the file. Run by root,
// the reads happen in a child that has become nobody (root's rights pass
// every mode); run by another user, the modes bind the test's own user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "support/older_formats.h"
#include "support/partner.h"

namespace {

constexpr uint16_t kLength = 16;
constexpr int kRecords = 300;
constexpr int kCannotTakeTheRightsAway = 999; // the partner could still write

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReadOnlyPlaces, EveryReadWorksAndOnlyWritesAnswer46) {
    auto user = support::unprivileged_user();
    if (!user) GTEST_SKIP() << "no user without the rights to write (root without nobody)";
    struct Place {
        const char* what;
        std::filesystem::perms folder;
        std::filesystem::perms file;
        int format; // a file of an older format is read as it is
    };
    using std::filesystem::perms;
    const perms r_x = perms::owner_read | perms::owner_exec | perms::group_read |
                      perms::group_exec | perms::others_read | perms::others_exec;
    const perms read = perms::owner_read | perms::group_read | perms::others_read;
    // clang-format off
    const Place places[] = {
        {"a folder of mode 555", r_x, read | perms::owner_write, 4},
        {"a file of mode 444", r_x | perms::owner_write, read, 4},
        {"a file of format 3 of mode 444", r_x | perms::owner_write, read, 3},
    };
    // clang-format on
    for (const Place& place : places) {
        TempDir top;
        std::filesystem::path folder = top.path() / "ro";
        std::filesystem::create_directory(folder);
        std::string path = (folder / "users.dat").string();
        ASSERT_EQ(rm_create(path, make_spec(kLength, 1, {{1, 8, 0}})), 0);
        {
            uint8_t pb[128] = {};
            uint8_t key[255];
            ASSERT_EQ(rm_open(pb, path, 0xFF), 0); // accelerated: no syncs
            for (int i = 0; i < kRecords; ++i) {
                uint8_t r[kLength] = {};
                std::snprintf(reinterpret_cast<char*>(r), 9, "r%07d", i);
                ASSERT_EQ(rm_call(pb, kOpInsert, r, kLength, key, 0).status, 0);
            }
            ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        }
        if (place.format != 4) {
            ASSERT_TRUE(support::make_older_format(path, place.format));
        }
        std::filesystem::permissions(top.path(), r_x | perms::owner_write);
        std::filesystem::permissions(path, place.file);
        std::filesystem::permissions(folder, place.folder);
        const std::vector<std::string> before = names_in(folder);

        support::Partner reader([&](support::Partner& self) {
            self.wait_for_step();
            if (!support::become_user(*user) ||
                (::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0)) {
                self.answer(kCannotTakeTheRightsAway);
                return;
            }
            self.answer(0);
            uint8_t pb[128] = {};
            uint8_t r[kLength];
            uint8_t key[255] = {};
            for (uint8_t mode : {uint8_t{0xFE}, uint8_t{0}}) {
                self.wait_for_step();
                self.answer(rm_open(pb, path, mode));
                // Every record, along the key and physically.
                self.wait_for_step();
                int seen = 0;
                Answer a = rm_call(pb, kOpGetFirst, r, kLength, key, 0);
                for (; a.status == 0; a = rm_call(pb, kOpGetNext, r, kLength, key, 0)) ++seen;
                self.answer(a.status == 9 ? seen : -a.status);
                self.wait_for_step();
                seen = 0;
                a = rm_call(pb, kOpStepFirst, r, kLength, key, 0);
                for (; a.status == 0; a = rm_call(pb, kOpStepNext, r, kLength, key, 0)) ++seen;
                self.answer(a.status == 9 ? seen : -a.status);
                // The writes.
                self.wait_for_step();
                uint8_t fresh[kLength] = {'n', 'e', 'w'};
                self.answer(rm_call(pb, kOpInsert, fresh, kLength, key, 0).status);
                self.wait_for_step();
                rm_call(pb, kOpGetFirst, r, kLength, key, 0);
                self.answer(rm_call(pb, kOpUpdate, r, kLength, key, 0).status);
                self.wait_for_step();
                self.answer(rm_call(pb, kOpDelete, nullptr, 0, key, 0).status);
                self.wait_for_step();
                self.answer(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status);
            }
        });
        int can = reader.step();
        if (can == kCannotTakeTheRightsAway) {
            reader.finish();
            std::filesystem::permissions(folder, perms::owner_all);
            std::filesystem::permissions(path, perms::owner_all);
            GTEST_SKIP() << "the folder's mode does not bind here";
        }
        ASSERT_EQ(can, 0);
        for (const char* mode : {"read-only open", "normal open"}) {
            EXPECT_EQ(reader.step(), 0) << place.what << ", " << mode << ": Open";
            EXPECT_EQ(reader.step(), kRecords) << place.what << ", " << mode << ": Get walk";
            EXPECT_EQ(reader.step(), kRecords) << place.what << ", " << mode << ": Step walk";
            EXPECT_EQ(reader.step(), 46) << place.what << ", " << mode << ": Insert";
            EXPECT_EQ(reader.step(), 46) << place.what << ", " << mode << ": Update";
            EXPECT_EQ(reader.step(), 46) << place.what << ", " << mode << ": Delete";
            EXPECT_EQ(reader.step(), 0) << place.what << ", " << mode << ": Close";
        }
        EXPECT_EQ(reader.finish(), 0);
        EXPECT_EQ(names_in(folder), before) << place.what;
        std::filesystem::permissions(folder, perms::owner_all);
        std::filesystem::permissions(path, perms::owner_all);
    }
}

} // namespace
