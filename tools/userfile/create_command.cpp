// userfile create: an empty user file with the user file's specifications.
// No module state.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tools/userfile/command_files.h"
#include "tools/userfile/command_table.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/user_file.h"
#include "userfile/user_file_spec.h"
#include "userfile/user_record.h"

const char* const kCreateHelp =
    "Creates an empty user file: records of N bytes (338 by default, at most 4088),\n"
    "key 0 the user id (unique, case-insensitive), key 1 the class (duplicates,\n"
    "case-insensitive). An existing file is never overwritten.\n";

Outcome command_create(const CommandCall& call) {
    const char* name = call.operands[0];
    const uint16_t record_length = static_cast<uint16_t>(call.option);
    Outcome refused = refuse_unless_regular(name, kUserFileMeant);
    if (refused.ending != Ending::kDone) return refused;
    if (file_exists(name)) return failed("%s: file already exists", name);
    if (named_file_error(name) == ENAMETOOLONG) return failed("%s: %s", name, std::strerror(ENAMETOOLONG));
    uint8_t specification[kUserFileSpecificationSize];
    build_user_file_specification(specification, record_length, user_file_page_size(record_length));
    create_record_file(name, specification, sizeof specification, kCreateModeNoOverwrite);
    restore_record_file();
    return done();
}
