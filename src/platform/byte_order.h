// Byte-order helpers. Every DOS structure the library reads or writes
// (record-manager specifications and answers, positions, message-file headers,
// user records, record seals) stores its numbers low byte first; the header of
// an SQLite file, which the record manager reads beside SQLite, stores them
// high byte first. Each helper touches exactly the bytes it names and nothing
// else; callers bound the buffer. The compilers make each fixed-width one a
// load or store (with a byte swap for the big-endian ones).
#pragma once

#include <cstdint>

inline uint16_t get_u16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint64_t get_u64(const uint8_t* bytes) {
    return static_cast<uint64_t>(get_u32(bytes)) | static_cast<uint64_t>(get_u32(bytes + 4)) << 32;
}

inline int16_t get_i16(const uint8_t* bytes) { return static_cast<int16_t>(get_u16(bytes)); }

inline int32_t get_i32(const uint8_t* bytes) { return static_cast<int32_t>(get_u32(bytes)); }

inline void put_u16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void put_u32(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

inline void put_u64(uint8_t* bytes, uint64_t value) {
    put_u32(bytes, static_cast<uint32_t>(value));
    put_u32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

inline void put_i16(uint8_t* bytes, int16_t value) { put_u16(bytes, static_cast<uint16_t>(value)); }

inline void put_i32(uint8_t* bytes, int32_t value) { put_u32(bytes, static_cast<uint32_t>(value)); }

// Little-endian numbers whose width is data (1 to 8 bytes, `count`), such as
// an integer key segment.
inline uint64_t get_uint(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

inline void put_uint(uint8_t* bytes, int count, uint64_t value) {
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Big-endian, high byte first.
inline uint16_t get_be16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline uint32_t get_be32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}
