// Writing an object's Amiga attributes back beside it after a packet changed them: the ".uaem"
// sidecar written through a temporary file and renamed over the old one (or unlinked), and the
// object's record in the directory's "_UAEFSDB.___" rewritten, invalidated, or the database
// deleted once it holds no valid record. One write-back runs at a time in the whole handler;
// the others wait in arrival order.
//
// Reads (state 0, all started together): the sidecar; the parent's database unless the
// directory cache knows the directory holds none (a missing one is no error); the object's
// attributes for PROTECT, COMMENT, DATE and TOUCH always, so that an object deleted meanwhile
// gets no orphan sidecar, and for CARRY when the caller gave none.
//
// The database, whatever the UAEFSDB option says: a valid record of the object is rewritten
// with the new attributes, or invalidated when the object needs none, so that an emulator
// sharing the folder never reads stale attributes. Only with UAEFSDB on is a new record (or a
// new database) ever written.
//
// Temporary sidecars. A step that fails after the temporary file was made unlinks it before the
// end; when the connection is gone too the object is remembered (ObjectsState), and the next
// write-back of it that runs to its end takes the file away, as it does one the directory's
// listing in the case cache shows.
//
// Read errors (ENOENT is none). A read that cannot start counts as ENOTCONN. The error, or EFBIG
// for a database of FSDB_READ_LIMIT bytes or more, stops the write-back before it changes
// anything ("!! metadati %s: lettura fallita (%s), non modificati") -- except that with UAEFSDB
// off a database that fails with anything but a connection error is left as it is, logged as
// "!! metadati <database path>: <text>", and the sidecar is still written.
//
// What the continuation receives:
// - a read error that is a connection error (the error table makes it ERROR_NO_DISK): that
//   error, for every kind, so that the packet is parked and run again once remounted;
// - another read error: COMMENT gets it (the write-back is its whole operation); the other kinds
//   get 0 (a chmod or utimes already done stands);
// - the object is gone (PROTECT, COMMENT, DATE, TOUCH): nothing is written; COMMENT gets
//   ENOENT, the others 0;
// - otherwise the first error of a server step that changes something, or 0.
//
// What callers do with the result: SET_PROTECT, SET_COMMENT and SET_DATE answer success (and
// signal a change) on 0, ERROR_WRITE_PROTECTED on EACCES or EPERM, and the error table's error
// otherwise. Delete, close and the REMOVE and CARRY of a rename ignore it. After a rename's
// REMOVE ended with 0 and had_meta, the new name gets a CARRY whose preset new_meta is the
// REMOVE's new_meta, with META_DATE dropped unless the old attributes came from a valid sidecar
// (database records carry no date).
#pragma once

#include "metadata/fsdb_format.h"
#include "metadata/meta_record.h"
#include "net/nfs_client.h"
#include "objects/object_request.h"
#include "time/time_zone.h"

#include <optional>
#include <string>
#include <vector>

enum class MetaWriteBackKind : WORD {
    PROTECT = 0, // protection = the requested word's low eight bits
    COMMENT = 1, // comment = the requested one
    DATE = 2,    // date = the requested DateStamp
    TOUCH = 3,   // date = now, the a bit cleared (a written file closed)
    REMOVE = 4,  // the attributes go (delete, or the old name of a rename)
    CARRY = 5,   // the preset new_meta replaces the attributes (the new name of a rename)
};

// Runs at the end with the write-back's result (0, or minus an errno); the request is the
// continuation's again.
using MetaWriteBackContinuation = void (*)(ObjectRequestPtr request, int error);

enum MetaWriteBackState : WORD {
    WB_READ = 0,        // sidecar, database and stat
    WB_DECIDE = 1,      // compute, or stop
    WB_SIDECAR = 2,     // the temporary sidecar written, or the old one unlinked
    WB_PUBLISH = 3,     // the temporary sidecar renamed over the old one
    WB_RECORD = 4,      // the database record written
    WB_RECORD_DONE = 5, // after the record: done
    WB_INVALIDATE,      // the record's valid byte zeroed
    WB_DROP_DATABASE,   // the database unlinked when no valid record is left
    WB_TIDY,            // a temporary sidecar an earlier write-back left unlinked
    WB_FINISH,
};

struct MetaWriteBack {
    MetaWriteBackKind kind = MetaWriteBackKind::PROTECT;
    std::string path;
    std::string parent;
    bool stat_valid = false;
    nfs_stat_64 stat{};
    bool is_directory = false;
    bool object_gone = false; // the stat ended in ENOENT

    struct Requested {
        ULONG protection = 0;
        std::string comment; // at most 79 characters are kept
        DateStamp date{};
        // The date lies beyond what the server's times hold (NFSv3: unsigned 32-bit seconds
        // since 1970): only the sidecar keeps it.
        bool date_beyond_server = false;
    } requested;

    MetaRecord old_meta{}; // flags 0: no sidecar, or an invalid one
    // The valid old sidecar's comment as the emulators read it, whole (old_meta keeps at most
    // 79 characters and no leading spaces): what a change that leaves the comment writes back.
    std::optional<std::string> old_comment;
    bool sidecar_read = false;

    std::vector<UBYTE> db_image; // its size is the database's length as read
    bool db_read_ok = false;
    bool db_started = false;
    // The database's attributes for db_image, moved along by this write-back's own writes to it
    // (objects/database_images.h); unknown once a write's answer does not show where it began.
    bool db_attrs_known = false;
    nfs_stat_64 db_attrs{};
    int64_t db_read_at_us = 0;
    bool db_changed = false; // written or removed here

    int read_error = 0;
    int error = 0;

    MetaRecord new_meta{}; // CARRY: preset by the caller
    bool had_meta = false;
    bool keep = false;
    // A name just made for a new object: what stands under it belongs to no object and goes,
    // however lately the handler made the name.
    bool orphans = false;
    long db_index = -1;
    std::string sidecar_text;
    FsdbRecord db_record{};

    // The server file being written.
    NfsFile* file = nullptr;
    const UBYTE* write_buffer = nullptr;
    std::size_t write_length = 0;
    uint64_t write_offset = 0;
    std::string write_path;

    MetaWriteBackState state = WB_READ;
    bool done = false;
    bool names_changed = false; // a step made or removed a name in the directory
    // The directory around the steps that changed its names, while each began where the one
    // before it ended (its answer's weak cache consistency data): before the first, after the
    // last. Broken by a step whose answer told nothing, or that found the directory changed.
    enum { SPAN_NONE, SPAN_KEPT, SPAN_BROKEN } dir_span = SPAN_NONE;
    nfs_stat_64 dir_before{};
    nfs_stat_64 dir_after{};
    int write_flags = 0;
    MetaWriteBackContinuation continuation = nullptr;
};

// The record for the request (replacing and freeing an older one), for the object at path with
// its attributes when the caller holds them; nullptr when memory runs out or path is "/". The
// caller fills requested (or new_meta for CARRY) afterwards.
MetaWriteBack* meta_write_back_prepare(ObjectRequest& request, MetaWriteBackKind kind,
                                       std::string_view path, const nfs_stat_64* stat);

// A name just made for a new object (a create, a MakeDir, a rename that carried nothing): a
// sidecar or a database record under it belongs to no object (a rename or delete made with
// UAEMETA off left it, or another client) and is removed, so that the new object does not take
// its attributes. Nothing is read when the directory's listing in the case cache, known lately to
// be the directory's, shows neither a sidecar of the name nor a database
// (case_cache_shows_no_metadata). Ends in then(request, error); a failure is logged and the new
// object stands.
void clear_orphan_metadata(ObjectRequestPtr request, std::string_view path,
                           MetaWriteBackContinuation then);

// Whether a write-back's result is the connection's: cut short, it is to run whole once the
// volume is mounted again (its packet fails with the error, and is parked for that).
[[nodiscard]] bool write_back_cut(int error);

// Runs the request's record to its end, then the continuation with the result; at once when
// there is nothing to do: UAEMETA off, the request's path "/" (no record), no record otherwise
// (ENOMEM), or an object the handler created lately, which has no attributes to change.
void meta_write_back(ObjectRequestPtr request, MetaWriteBackContinuation continuation);

// The decision once the reads are in: the old attributes from the sidecar, else the database
// record, else the defaults from the stat; the change of the kind applied; whether the object
// still needs metadata; the record's place in the database, and the new sidecar line and
// database record. now is the local time a record without a date gets. Pure.
void meta_write_back_compute(MetaWriteBack& wb, const ZoneRule& zone, const DateStamp& now,
                             bool charset_raw);
