// Bulk loading: many records inserted into one record file inside the
// active transaction, each as an Insert would insert it (its position, its
// change counter and insertion sequence, its key entries, the statistics),
// at a fraction of an Insert's cost per record. A service of the record
// manager beside its call interface, as the backup and the whole-file check
// are, reached through the user-file layer (userfile/bulk_insert.h).
//
// In a file whose key entries live in tables of their own, the records are
// appended in position order, and a key's entries go straight into its table
// while they come in key order, or, for a key with duplicates, while they
// have few values; the others are gathered in a temporary table
// on disk (beside the transaction, with a bounded cache) and put into the
// key's table in key order only at the end, so that every page of the file
// is written about once (random-order inserts into a key would rewrite its
// pages again and again, each time into the write-ahead log). A value a
// unique key already holds, or that an earlier record of the load holds,
// refuses the record as Insert would (5), but for gathered entries that is
// found only at the end: the refused record is then told by its number, and
// it may come before records added since. Files of the older layouts, files
// with an autoincrement key, and a file that joins a transaction after
// another are loaded by plain Inserts. Memory stays the same for any number
// of records.
//
// One load at a time; it ends with bulk_load_finish, after which the caller
// ends the transaction (or aborts it: nothing of the load is kept then).
#pragma once

#include <cstdint>

// What a finished load found: 0, or the status refusing record `record`
// (counted from 1 in the load; 0 when the status is the load's own, a
// failure of putting the entries in).
struct BulkLoadAnswer {
    int16_t status;
    long record;
};

// Begins a load into the file open through `position_block` (a record
// layer's handle holds it first), inside the active transaction. 0, or the
// status: 3 (not an open file), 39 (no transaction active), 37 (a load is
// going on), 46 (opened read-only), or that of readying the file (2 ...).
// Nothing needs ending after a failure. The file joins the transaction at
// the first record, as at an Insert's.
int16_t bulk_load_begin(const uint8_t* position_block);

// Adds the next record (`length` bytes; the file's record length, or for a
// variable-length file at least that); an autoincrement value it is given
// is written into `record`, as Insert writes it into its data buffer. 0, or
// the status that refuses it (22 for a wrong length, or what Insert
// answers, the first record also that of joining the transaction: 85, 40
// ...): the load is then to be finished with `whole` false. Until the
// finish, this program's reads of the file's keys miss the records added.
int16_t bulk_load_add(uint8_t* record, uint16_t length);

// Ends the load. With `whole` (every record was added): the key entries go
// into the file and the statistics are stored; {0, 0}, or {5, N} for the
// first record N a unique key refuses, or {status, 0} when putting the
// entries in failed. Without it (an add refused a record, or the caller
// gave up): only the first record a unique key refuses among those added,
// {5, N}, or {0, 0}. The caller aborts the transaction after any answer but
// {0, 0} with `whole`. Without a load going on: {39, 0}.
BulkLoadAnswer bulk_load_finish(bool whole);
