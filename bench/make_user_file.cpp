// Makes a user file for the whole-program benchmarks through the user-file
// layer (its codec and bulk insert), with the specifications `userfile create` sends, holding COUNT users of
// which PERCENT are in class MEMBERS, the others spread over seven classes.
// Figures take both signs and every width, so the report's columns are used
// whole.
//
//   make_user_file PATH COUNT PERCENT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record/record.h"
#include "userfile/bulk_insert.h"
#include "userfile/user_account.h"
#include "userfile/user_file_spec.h"

namespace {

constexpr int kUserIdLength = kUserIdRoom - 1;
constexpr int kOtherClasses = 7;
constexpr long kBatch = 20000; // inserts per transaction

void create_user_file(const char* path) {
    uint8_t spec[kUserFileSpecificationSize];
    build_user_file_specification(spec, kUserRecordLength, user_file_page_size(kUserRecordLength));
    create_record_file(path, spec, sizeof spec, kCreateModeOverwrite);
    restore_record_file();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_user_file PATH COUNT PERCENT\n");
        return 2;
    }
    const char* path = argv[1];
    long count = std::atol(argv[2]);
    long percent = std::atol(argv[3]);
    create_user_file(path);
    set_open_mode(kOpenModeAccelerated);
    RecordFile* file = open_record_file(path, kUserRecordLength);
    uint8_t record[kUserRecordLength];
    char id[kUserIdRoom];
    char class_name[kClassNameRoom];
    // Inserts in transactions of kBatch users: the file builds in seconds.
    for (long first = 0; first < count; first += kBatch) {
        long i = first;
        BulkInsertOutcome batch = insert_in_one_transaction([&](BulkRecord& next) {
            if (i == count || i == first + kBatch) return BulkSupply::kEnd;
            std::snprintf(id, kUserIdLength, "user%07ld.%s", i,
                          i % 3 == 0 ? "sysop-of-the-night-board" : "x");
            // Members spread evenly through the file.
            if ((i * percent) % 100 < percent) {
                std::snprintf(class_name, kClassNameRoom, "MEMBERS");
            } else {
                std::snprintf(class_name, kClassNameRoom, "CLASS%ld", i % kOtherClasses);
            }
            long sign = i % 5 == 0 ? -1 : 1;
            UserAccount user{};
            user.user_id = id;
            user.user_id_length = std::strlen(id);
            user.class_name = class_name;
            user.class_name_length = std::strlen(class_name);
            user.days_left = static_cast<int16_t>(sign * (i % 32768));
            user.credits_available = static_cast<int32_t>(sign * (i * 37 % 2000000));
            user.total_ever = static_cast<int32_t>(i * 2654435761u);
            user.total_paid = static_cast<int32_t>(i % 1000);
            write_user_account(user, record, kUserRecordLength);
            next = {record, kUserRecordLength};
            ++i;
            return BulkSupply::kRecord;
        });
        if (batch.result != BulkResult::kStored) {
            std::fprintf(stderr, "make_user_file: a batch of users was refused (status %d)\n",
                         batch.status);
            return 1;
        }
    }
    close_record_file(file);
    return 0;
}
