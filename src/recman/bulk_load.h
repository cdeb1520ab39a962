// Bulk loading: many records inserted into one record file inside the
// active transaction, each as an Insert would insert it (its position, its
// change counter and insertion sequence, its key entries, the statistics),
// at a fraction of an Insert's cost per record. A service of the record
// manager beside its call interface, as the backup and the whole-file check
// are, reached through the user-file layer (userfile/bulk_insert.h).
//
// In a file whose key entries live in tables of their own, the records are
// appended in position order and their key entries gathered in a temporary
// table on disk (beside the transaction, with a bounded cache); only at the
// end are they sorted and put into the file's key tables in key order, so
// that every page of the file is written about once (random-order inserts
// into a key would otherwise rewrite its pages again and again, each time
// into the write-ahead log). A value a unique key already holds, or that an
// earlier record of the load holds, refuses the record as Insert would (5),
// but is found only then: the refused record is told by its number. Files
// of the older layouts, and files with an autoincrement key, are loaded by
// plain Inserts.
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
// layer's handle holds it first), inside the active transaction: the file
// joins the transaction as a write would. 0, or the status: 3 (not an open
// file), 39 (no transaction active), 37 (a load is going on), 46 (opened
// read-only), the status of joining the transaction (85, 36 ...) or of
// making the temporary table (18, 101 ...). Nothing needs ending after a
// failure.
int16_t bulk_load_begin(const uint8_t* position_block);

// Adds the next record (`length` bytes; the file's record length, or for a
// variable-length file at least that); an autoincrement value it is given
// is written into `record`, as Insert writes it into its data buffer. 0, or
// the status that refuses it (22 for a wrong length, or what Insert
// answers): the load is then to be finished with `whole` false.
int16_t bulk_load_add(uint8_t* record, uint16_t length);

// Ends the load. With `whole` (every record was added): the key entries go
// into the file and the statistics are stored; {0, 0}, or {5, N} for the
// first record N a unique key refuses, or {status, 0} when putting the
// entries in failed. Without it (an add refused a record, or the caller
// gave up): only the first record a unique key refuses among those added,
// {5, N}, or {0, 0}. The caller aborts the transaction after any answer but
// {0, 0} with `whole`. Without a load going on: {39, 0}.
BulkLoadAnswer bulk_load_finish(bool whole);
