// Makes a user file for the whole-program benchmarks through the record
// layer, with the specifications `userfile create` sends, holding COUNT users of
// which PERCENT are in class MEMBERS, the others spread over seven classes.
// Figures take both signs and every width, so the report's columns are used
// whole.
//
//   make_user_file PATH COUNT PERCENT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"
#include "record/record.h"
#include "userfile/user_file_spec.h"
#include "userfile/user_record.h"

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
    for (long i = 0; i < count; ++i) {
        // Inserts in transactions of kBatch: the file builds in seconds.
        if (i % kBatch == 0 && record_manager_call(kOpBeginTransaction, nullptr, nullptr, 0, 0)) {
            std::fprintf(stderr, "make_user_file: Begin Transaction refused\n");
            return 1;
        }
        std::memset(record, 0, sizeof record);
        std::snprintf(reinterpret_cast<char*>(record + kUserIdOffset), kUserIdLength,
                      "user%07ld.%s", i, i % 3 == 0 ? "sysop-of-the-night-board" : "x");
        char* class_name = reinterpret_cast<char*>(record + kClassNameOffset);
        // Members spread evenly through the file.
        if ((i * percent) % 100 < percent) {
            std::snprintf(class_name, kClassNameRoom, "MEMBERS");
        } else {
            std::snprintf(class_name, kClassNameRoom, "CLASS%ld", i % kOtherClasses);
        }
        long sign = i % 5 == 0 ? -1 : 1;
        put_i16(record + kDaysLeftOffset, static_cast<int16_t>(sign * (i % 32768)));
        put_i32(record + kCreditsAvailableOffset, static_cast<int32_t>(sign * (i * 37 % 2000000)));
        put_i32(record + kTotalEverOffset, static_cast<int32_t>(i * 2654435761u));
        put_i32(record + kTotalPaidOffset, static_cast<int32_t>(i % 1000));
        insert_record(record);
        if ((i + 1) % kBatch == 0 || i + 1 == count) {
            if (record_manager_call(kOpEndTransaction, nullptr, nullptr, 0, 0) != kStatusOk) {
                std::fprintf(stderr, "make_user_file: End Transaction failed\n");
                return 1;
            }
        }
    }
    close_record_file(file);
    return 0;
}
