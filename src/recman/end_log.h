// An End over several files that is all or nothing, under a crash (kill -9)
// and under an I/O error between two files' commits (end_log.cpp). SQLite
// commits each file on its own, and its super-journal, which ties attached
// databases together, does not hold in write-ahead-log mode; so the record
// manager keeps its own log, in the files themselves (format 3):
//
//   end_markers (txn, coordinator, member)   in a member of a transaction
//       other than its first file: "transaction txn, whose commit is the
//       commit of the file at path `coordinator`, may hold writes of mine
//       (member number `member`)". Committed before the member's own SQLite
//       transaction begins; its commit removes it.
//   end_redo (txn, member, position, data, keys)   in the coordinator: the
//       record each member holds at `position` after the transaction (data
//       NULL: none), its keys encoded as end_log.cpp says.
//   end_members (txn, member, path, statistics, next_sequence)   in the
//       coordinator: each member's statistics row and next number after the
//       transaction. A row here is what makes the transaction committed.
//
// End writes every member's after-images into the coordinator's own SQLite
// transaction and commits the coordinator first: that commit decides. The
// members commit after it; a member that did not (a crash, an I/O error) is
// brought to the transaction's state from the coordinator at its next Open
// (end_recover), or at once by the program whose commit failed. A member
// whose marker names a transaction the coordinator does not hold, and whose
// coordinator no program writes, was in a transaction that died before its
// commit: its marker goes. Only src/recman includes this.
#pragma once

#include <cstdint>

struct sqlite3;
struct RowKeys;
struct StoreConnection;

// One transaction over several files.
struct EndId {
    uint8_t bytes[16]; // random
};

// A new transaction's identity.
EndId end_new_id();

// Inside the member's commit before its BEGIN: the marker that ties it to
// the coordinator at host path `coordinator` as member `member`; and the
// member's list of changed records made ready (empty). SQLite result code.
int end_mark_member(StoreConnection* member, const EndId& id, const char* coordinator,
                    int number);

// After a write of record `position` of a member (not the coordinator) in
// the transaction, which left it with the key entries `keys` (null: the
// record was deleted). SQLite result code.
int end_note_change(StoreConnection* member, int64_t position, const RowKeys* keys);

// At End, before the coordinator's commit, both inside their transactions:
// the member's records changed in the transaction, its statistics and its
// next number `next_sequence` into the coordinator's log, and the member's
// marker removed in its own transaction (so that its commit removes it).
// 0 or the status of the failure.
int16_t end_log_member(StoreConnection* coordinator, StoreConnection* member, const EndId& id,
                       int number, int64_t next_sequence);

// Removes the member's marker of transaction `id` in a commit of its own,
// without waiting for another program's lock (it stays otherwise, for
// end_recover to find its transaction gone): after the member's transaction
// was rolled back.
void end_unmark(sqlite3* member, const EndId& id);

// After every member committed: the coordinator's log of the transaction
// removed, in a commit of its own (left for the next such cleanup when it
// fails).
void end_forget(StoreConnection* coordinator, const EndId& id);

// At Open, and after a member's commit failed at End (the connection at
// rest, outside any transaction), for a file of format 3: every marker
// resolved. A transaction the coordinator holds is brought into the file
// from the coordinator's log; one it does not hold, when no program writes
// the coordinator, is gone. 0 (also when a marker must wait for its
// transaction, which is still running, or its coordinator cannot be read);
// 2 when the file must take a committed transaction's writes and this
// program may not write it; or the status of the failure (85 when the
// file's write lock stays held past the wait).
int16_t end_recover(StoreConnection* connection);
