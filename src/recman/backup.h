// Online backup of a record file: a consistent copy taken through SQLite's
// backup API (or, for a file that keeps changing, copied as it lies under one
// read lock) while other programs go on reading and writing the file, written
// under a temporary name beside the destination, synced, then renamed into
// place so a half backup never lies under the destination's name. A service
// of the record manager beside its call interface, as the whole-file check
// (file_check.h) is: a record file is one SQLite database, and its pages are
// copied as they are. Programs reach it through the user-file layer
// (userfile/maintenance.h).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Called after every step of a backup with the pages copied so far and the
// pages of the file (a restarted backup counts from 0 again), never while a
// read lock of the backup keeps a writer of the file waiting (so it may
// write the file itself).
using BackupProgress = std::function<void(long done, long total)>;

// What a finished backup did.
struct BackupReport {
    long pages = 0;          // pages of the copy
    int restarts = 0;        // times another program's write restarted the stepwise copy
    bool under_lock = false; // copied whole under one read lock of the source
    double lock_seconds = 0; // how long that read lock was held
};

// Copies the record file at host path `source` to host path `destination`,
// which must not exist. The copy is the file as it stood at one moment. In
// write-ahead-log mode the whole copy reads one snapshot, which never holds
// up a writer. In a rollback-journal mode the copy goes in steps of a few
// pages, each under a read lock of its own (a writer waits one step at
// most); a write between steps makes SQLite start the copy over, and after a
// few restarts (or once the file has changed and some seconds have gone by)
// the file is copied whole under one read lock, which a writer waits for
// (about 0.2 s per million users when the file is in memory). Only another
// program's lock held past the record manager's wait (2 s), a failing disk,
// or a damaged source stops a backup: before the copy takes the
// destination's name, the seal of every record in it is checked, and the
// first that does not match is named. The copy keeps the source's journal
// mode and permission bits and leaves no log or journal beside it. It is
// made as DEST.partial-PID-XXXXXX, locked while it is made; a backup to the
// same destination first removes such copies whose process is gone and
// whose lock nobody holds (what a backup killed before its end left). True
// when the copy is in place, its name synced with its folder; false with the
// reason in `error`, naming the file that failed (DEST for a full disk at
// the destination; "locked by another program; try again" for a lock held
// past the wait); the destination then does not exist, unless it already
// did, and no partial copy of this backup is left beside it. `progress`,
// when set, is called after every step, and once after the copy under the
// lock.
bool backup_record_file(const std::string& source, const std::string& destination,
                        std::string& error, BackupReport& report,
                        const BackupProgress& progress = {});
