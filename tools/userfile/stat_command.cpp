// userfile stat: a user file's record length, page size, records and keys,
// from a Stat. No module state.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/byte_order.h"
#include "tools/userfile/command_table.h"
#include "tools/userfile/userfile_common.h"

// Prints the counts and key layout of one user file. The command opens the file read-only, has the
// record layer fill the file's own record buffer with the statistics, decodes the answer there and
// closes the file. The fixed fields are printed first; the key segments follow from an array of
// equal-sized specifications.
const char* const kStatHelp =
    "Shows the record length, page size, number of records and the keys with\n"
    "their segments.\n";

Outcome command_stat(const CommandCall& call) {
    const char* name = call.operands[0];
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeReadOnly, outcome);
    // The opener has already put the reason in outcome, and with no file open there is nothing to
    // close.
    if (file == nullptr) return outcome;
    stat_record_file(file->record_length);
    const uint8_t* answer = file->record_buffer;
    // The shorter of the reported length and the buffer bounds the segment loop below.
    std::size_t answered = last_data_length() < file->record_length ? last_data_length()
                                                                    : file->record_length;
    int keys = answer[kFileSpecKeyCountOffset];
    std::printf("record length: %u\n", get_u16(answer + kFileSpecRecordLengthOffset));
    std::printf("page size: %u\n", get_u16(answer + kFileSpecPageSizeOffset));
    std::printf("records: %lu\n",
                static_cast<unsigned long>(get_u32(answer + kFileSpecRecordCountOffset)));
    std::printf("keys: %d\n", keys);
    // Runs on across the keys because their specifications lie back to back. If key 0 has two
    // segments and key 1 has one, specifications 0 and 1 print under key 0 and 2 under key 1.
    std::size_t s = 0;
    for (int k = 0; k < keys; ++k) {
        bool more = true;
        // A specification is decoded if it lies wholly inside the answer, so a short answer ends
        // the list even when the last flag announces another segment.
        while (more && kStatKeySpecsOffset + (s + 1) * kKeySpecificationSize <= answered) {
            const uint8_t* spec = answer + kStatKeySpecsOffset + s * kKeySpecificationSize;
            uint16_t flags = get_u16(spec + kKeySpecFlagsOffset);
            std::printf("key %d segment: position %u, length %u, flags 0x%04X%s%s%s, type %u\n", k,
                        get_u16(spec + kKeySpecPositionOffset), get_u16(spec + kKeySpecLengthOffset),
                        flags, flags & kKeyFlagDuplicates ? ", duplicates" : ", unique",
                        flags & kKeyFlagModifiable ? ", modifiable" : "",
                        flags & kKeyFlagCaseInsensitive ? ", case-insensitive" : "",
                        spec[kKeySpecTypeOffset]);
            more = (flags & kKeyFlagSegmented) != 0;
            ++s;
        }
    }
    std::printf("segments: %zu\n", s);
    close_record_file(file);
    return done();
}
