// Little-endian byte helpers: every DOS structure the library reads or writes
// (record-manager specifications and answers, positions, message-file headers,
// user records, record seals) stores its numbers low byte first. Each helper
// touches exactly the 2, 4 or 8 bytes it names and nothing else; callers bound
// the buffer. The compilers make each one load or store where the processor is
// little-endian.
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
