// The people file of the record manager's tests: 24-byte records with three
// keys, the six people inserted into it, and the fixture (Engine) that creates
// and opens it for each test and makes calls on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine_calls.h"

// The test file: 24-byte records.
//   0  name, 12 bytes, key 0: unique, modifiable, case-insensitive string
//  12  group, int16, key 1: duplicates, modifiable, signed integer
//  14  code, uint32, key 2: duplicates, not modifiable, unsigned binary
//  18  note, 6 bytes
inline constexpr uint16_t kLength = 24;

inline std::vector<uint8_t> people_spec() {
    return make_spec(kLength, 3,
                     {{1, 12, 0x0400 | 0x0002},
                      {13, 2, 0x0100 | 0x0001 | 0x0002, 1},
                      {15, 4, 0x0100 | 0x0001, 14}});
}

struct Person {
    std::string name;
    int16_t group;
    uint32_t code;
};

inline std::vector<uint8_t> record_of(const Person& p) {
    std::vector<uint8_t> r(kLength, 0);
    std::memcpy(r.data(), p.name.data(), std::min<std::size_t>(p.name.size(), 12));
    r[12] = static_cast<uint8_t>(p.group);
    r[13] = static_cast<uint8_t>(static_cast<uint16_t>(p.group) >> 8);
    for (int i = 0; i < 4; ++i) r[14 + i] = static_cast<uint8_t>(p.code >> (8 * i));
    return r;
}

inline std::string name_of(const uint8_t* r) { return std::string(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 12)); }

// Inserted in this order: positions 1..6.
inline const std::vector<Person> kPeople = {
    {"carol", 5, 7},
    {"Alice", -3, 0x80000000u},
    {"bob", 5, 1},
    {"dave", -300, 2},
    {"Eve", 5, 0xFFFFFFFFu},
    {"frank", 0, 1},
};

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("people.dat");
        ASSERT_EQ(rm_create(path, people_spec()), 0);
        ASSERT_EQ(rm_open(pb, path), 0);
        for (const Person& p : kPeople) ASSERT_EQ(insert(p).status, 0) << p.name;
    }

    Answer insert(const Person& p, uint8_t key_number = 0) {
        std::vector<uint8_t> r = record_of(p);
        return rm_call(pb, kOpInsert, r.data(), kLength, key, key_number);
    }
    // A get or step into `record`, key number `k`.
    Answer op(uint16_t operation, uint8_t k = 0) {
        std::memset(record, 0, sizeof record);
        return rm_call(pb, operation, record, kLength, key, k);
    }
    Answer get_equal_name(const std::string& name) {
        std::memset(key, 0, sizeof key);
        std::memcpy(key, name.data(), name.size());
        return op(kOpGetEqual, 0);
    }
    // Names along a walk: `first` then `next` until a non-zero status.
    std::vector<std::string> walk(uint16_t first, uint16_t next, uint8_t k) {
        std::vector<std::string> names;
        for (Answer a = op(first, k); a.status == 0; a = op(next, k)) names.push_back(name_of(record));
        return names;
    }

    TempDir dir;
    std::string path;
    uint8_t pb[128] = {};
    uint8_t key[255] = {};
    uint8_t record[64] = {};
};
