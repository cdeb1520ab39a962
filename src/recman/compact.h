// Rewriting a record file whose records are stored whole (no compression
// flag, or format 2), or one of an older format (the key entries in the
// records row), into one of this version's format that asks for
// compression (records coded, record_coding.h; each key's entries in a
// table of their own): a service of the record
// manager beside its call interface, as the whole-file check and the backup
// are, reached
// through the user-file layer (userfile/maintenance.h). The new file is
// made beside the old one, checked whole, and renamed over it; until the
// rename the old file is the file, and a failure leaves it as it was.
#pragma once

#include <string>

#include "recman/file_check.h"

struct CompactReport {
    bool already = false;   // compressed in this format already, no free pages: nothing done
    long records = 0;       // records rewritten
    long long before = 0;   // bytes of the file before
    long long after = 0;    // bytes of the new file
};

// Rewrites the record file at host path `path` with its specification, the
// compression flag added, and every record as it was: its position, its
// change counter, its key entries and insertion sequences, the file's
// statistics and next change number, each record's bytes coded and sealed
// again (its old seal checked first). The file is held exclusively
// throughout (an open elsewhere answers it is in use); a file another
// program left in its write-ahead log is put back in its rollback journal
// first, and one with an unfinished End over several files in its log is
// refused. The new file, PATH.compact, is checked whole (problems go to
// `report`) before it is renamed over PATH with PATH's permission bits (and
// its owner, where this user may give it).
// True when PATH is the new file (or was compressed in this version's format
// already, with no free pages: its old tables' pages, which an upgrade at
// Open leaves free, go with a rewrite); false with the
// reason in `error`, PATH untouched and no PATH.compact left behind (unless
// one was there before, which is refused).
bool compact_record_file(const std::string& path, std::string& error, CompactReport& done,
                         CheckReport report, void* context);
