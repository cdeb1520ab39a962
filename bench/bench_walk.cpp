// The user-file walk: Step First then Step Next to the end through the record
// layer's step_record, over a user file of 338-byte records (user id at 0,
// class at 256, days at 276, three int32 at 280/284/288; key 0 the user id,
// unique and case-insensitive; key 1 the class, duplicates).
//
//   bench_walk --build PATH COUNT   makes a user file of COUNT records
//   bench_walk --walk PATH          one walk; prints records, seconds, records
//                                   per second and the peak resident size
//   bench_walk --key-walk PATH KEY  the same along key KEY: Get First then
//                                   Get Next to the end
//   bench_walk [benchmark flags]    the walk as a Google Benchmark over the
//                                   file named by BENCH_USER_FILE
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record/record.h"
#include "userfile/user_account.h"
#include "userfile/user_file_spec.h"

namespace {

constexpr uint16_t kRecordLength = kUserRecordLength;
constexpr int kUserIdLength = kUserIdRoom - 1; // key 0: zstring at 0
constexpr int kClassLength = kClassNameRoom;    // key 1: zstring of 20 at 256
constexpr int kDaysOffset = kDaysLeftOffset;
constexpr int kClasses = 8;
constexpr uint16_t kPageSize = 4096;

// Makes the user file through the record layer (each record written by the
// user-file layer's codec), with the keys `userfile create` gives it.
void build_user_file(const char* path, long count) {
    uint8_t spec[kUserFileSpecificationSize];
    build_user_file_specification(spec, kRecordLength, kPageSize);
    create_record_file(path, spec, sizeof spec, kCreateModeOverwrite);

    set_open_mode(kOpenModeAccelerated);
    RecordFile* file = open_record_file(path, kRecordLength);
    uint8_t record[kRecordLength];
    char id[kUserIdLength];
    char class_name[kClassLength];
    for (long i = 0; i < count; ++i) {
        std::snprintf(id, kUserIdLength, "USER%07ld", i);
        std::snprintf(class_name, kClassLength, "CLASS%ld", i % kClasses);
        UserAccount user{};
        user.user_id = id;
        user.user_id_length = std::strlen(id);
        user.class_name = class_name;
        user.class_name_length = std::strlen(class_name);
        user.days_left = static_cast<int16_t>(i % 365);
        user.credits_available = static_cast<int32_t>(i * 3);
        user.total_ever = static_cast<int32_t>(i * 5);
        user.total_paid = static_cast<int32_t>(i * 7);
        write_user_account(user, record, kRecordLength);
        insert_record(record);
    }
    close_record_file(file);
}

// Walks the whole file once; the number of records. The time the open took
// (with its Stat) goes into *open_seconds when given.
long walk_user_file(const char* path, double* open_seconds = nullptr) {
    auto start = std::chrono::steady_clock::now();
    set_open_mode(kOpenModeNormal);
    RecordFile* file = open_record_file(path, kRecordLength);
    if (open_seconds != nullptr) {
        *open_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    uint8_t record[kRecordLength];
    long records = 0;
    for (int16_t more = step_record(record, kOpStepFirst); more != 0;
         more = step_record(record, kOpStepNext)) {
        ++records;
        benchmark::DoNotOptimize(record[kDaysOffset]);
    }
    close_record_file(file);
    return records;
}

// Walks the whole file once along key `key` (Get First, Get Next); the
// number of records, and the open's time into *open_seconds.
long walk_user_file_by_key(const char* path, int key, double* open_seconds) {
    auto start = std::chrono::steady_clock::now();
    set_open_mode(kOpenModeNormal);
    RecordFile* file = open_record_file(path, kRecordLength);
    *open_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint8_t record[kRecordLength];
    long records = 0;
    for (int16_t more = obtain_record(record, nullptr, static_cast<int16_t>(key), kOpGetFirst);
         more != 0; more = obtain_record(record, nullptr, static_cast<int16_t>(key), kOpGetNext)) {
        ++records;
        benchmark::DoNotOptimize(record[kDaysOffset]);
    }
    close_record_file(file);
    return records;
}

long peak_rss_kilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_StepWalk(benchmark::State& state) {
    const char* path = std::getenv("BENCH_USER_FILE");
    if (path == nullptr) {
        state.SkipWithError("BENCH_USER_FILE names no user file");
        return;
    }
    long records = 0;
    for (auto _ : state) records += walk_user_file(path);
    state.SetItemsProcessed(records);
    state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kilobytes());
}
BENCHMARK(BM_StepWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--build") == 0) {
        build_user_file(argv[2], std::atol(argv[3]));
        return 0;
    }
    bool key_walk = argc == 4 && std::strcmp(argv[1], "--key-walk") == 0;
    if (key_walk || (argc == 3 && std::strcmp(argv[1], "--walk") == 0)) {
        auto start = std::chrono::steady_clock::now();
        double open_seconds = 0;
        long records = key_walk ? walk_user_file_by_key(argv[2], std::atoi(argv[3]), &open_seconds)
                                : walk_user_file(argv[2], &open_seconds);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double walk_seconds = seconds - open_seconds;
        std::printf("records %ld open_seconds %.3f walk_seconds %.3f rate %.0f peak_rss_kb %ld\n",
                    records, open_seconds, walk_seconds, static_cast<double>(records) / walk_seconds,
                    peak_rss_kilobytes());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
