// The two sides of the backup benchmark (bench/backup.sh): a writer that
// inserts user records into a user file through the record layer, one synced
// insert after another, for a given time, and times every insert, so the
// script can compare how long an insert waits with and without a backup
// running beside it; and the backup itself, telling how it went.
//
//   bench_backup --writer PATH SECONDS TAG   inserts users TAG0000001, TAG0000002 ...
//                                            for SECONDS; prints the number of
//                                            inserts and their median, 99th
//                                            percentile and longest time in ms,
//                                            and when the longest began
//   bench_backup --backup PATH DEST          backs PATH up to DEST as `userfile
//                                            backup` does; prints its time, the
//                                            restarts, whether it finished under
//                                            one read lock and how long it held it
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record/record.h"
#include "recman/backup.h"
#include "userfile/user_account.h"

namespace {

constexpr int kTagLength = 8; // longest TAG kept

int write_for(const char* path, double seconds, const char* tag) {
    set_open_mode(kOpenModeNormal);
    RecordFile* file = open_record_file(path, kUserRecordLength);
    std::vector<double> waits;
    double longest = 0;
    double longest_at = 0; // seconds from the start to the longest insert's start
    uint8_t record[kUserRecordLength];
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (long i = 1; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++i) {
        char id[kUserIdRoom];
        std::snprintf(id, sizeof id, "%.*s%07ld", kTagLength, tag, i);
        UserAccount user{};
        user.user_id = id;
        user.user_id_length = std::strlen(id);
        user.class_name = "WRITER";
        user.class_name_length = std::strlen(user.class_name);
        write_user_account(user, record, kUserRecordLength);
        const Clock::time_point before = Clock::now();
        insert_record(record);
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (waits.back() > longest) {
            longest = waits.back();
            longest_at = std::chrono::duration<double>(before - start).count();
        }
    }
    close_record_file(file);
    if (waits.empty()) return 1;
    std::sort(waits.begin(), waits.end());
    std::printf("inserts %zu median_ms %.3f p99_ms %.3f max_ms %.3f max_at_s %.3f\n", waits.size(),
                waits[waits.size() / 2], waits[waits.size() * 99 / 100], waits.back(), longest_at);
    return 0;
}

int back_up(const char* path, const char* destination) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::string error;
    BackupReport report;
    if (!backup_record_file(path, destination, error, report)) {
        std::fprintf(stderr, "bench_backup: %s\n", error.c_str());
        return 1;
    }
    std::printf("backup_s %.3f pages %ld restarts %d under_lock %d lock_ms %.3f\n",
                std::chrono::duration<double>(Clock::now() - start).count(), report.pages,
                report.restarts, report.under_lock ? 1 : 0, report.lock_seconds * 1000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--writer") == 0) {
        return write_for(argv[2], std::atof(argv[3]), argv[4]);
    }
    if (argc == 4 && std::strcmp(argv[1], "--backup") == 0) return back_up(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: bench_backup --writer PATH SECONDS TAG\n"
                 "       bench_backup --backup PATH DEST\n");
    return 2;
}
