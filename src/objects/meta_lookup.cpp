/*
 * Finds the Amiga attributes of one object or of a whole directory, from the caches where they can
 * answer and otherwise by reading .uaem sidecars and the directory's database over NFS. Both jobs
 * share one engine: pump calls an advance function that starts calls, completions store their part
 * in the request and call pump again, and the continuation runs once nothing is in flight or left
 * to start. The request carries the state between steps. While calls are out it is held as a raw
 * pointer, and pump takes ownership back at the end. Results enter the caches only if their
 * generation has not changed since the work began.
 */
#include "objects/meta_lookup.h"

#include "objects/case_cache.h"

#include "core/errors.h"
#include "core/log.h"
#include "metadata/fsdb_format.h"
#include "metadata/names.h"
#include "metadata/uaem_format.h"
#include "net/nfs_client.h"
#include "net/nfs_status.h"
#include "objects/paths.h"
#include "objects/small_file_read.h"

#include <algorithm>
#include <new>
#include <optional>

namespace {

// Bounds for the configured number of preload reads in flight. With a limit of 0 the loop of
// preload_advance would never start a read and the record would be finished with nothing read.
constexpr LONG PAR_MIN = 1;
constexpr LONG PAR_MAX = 16;

// LOOKUP_STAT_ONLY: the caches answered (or nothing is to be read) and only the object's own
// stat of meta_lookup_with_stat is sent.
enum LookupStage : WORD {
    // The usual path is READS, DECIDE, STORE, DONE. lookup_advance sets the next stage before
    // doing the work of the current one.
    LOOKUP_READS,
    LOOKUP_DECIDE,
    LOOKUP_STORE,
    LOOKUP_STAT_ONLY,
    LOOKUP_DONE
};

// A view into data, not a copy: the vector must outlive it and stay unchanged while it is in use.
std::string_view text_of(const std::vector<UBYTE>& data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// Starts what can start; true once nothing is in flight and nothing is left to start.
using MetaAdvance = bool (*)(ObjectRequest& request);

// Drives a lookup or a preload. While reads are in flight the record belongs to them, and the
// completion of the last one comes back here; a completion that runs inside a starting call
// finds meta_issuing set and leaves the rest to the loop that started it.
void pump(ObjectRequest* raw, MetaAdvance advance) {
    // The starting loop is still running further up the stack. It looks at the counts again after
    // its call returns, so returning here loses nothing and keeps the continuation from running
    // twice.
    if (raw->meta_issuing) return;
    raw->meta_issuing = 1;
    const bool over = advance(*raw);
    raw->meta_issuing = 0;
    if (!over) return;
    ObjectRequestPtr request(raw);
    // Copied out first, because the request that holds it is moved into the call.
    MetaContinuation next = request->meta_continue;
    next(std::move(request));
}

// The generation was noted when the lookup or preload began. If it has moved since, what was read
// may predate the change, so the packet still gets its answer but the caches do not.
bool fills_allowed(HandlerState& hs, const ObjectRequest& request) {
    MetaCaches* caches = meta_caches(hs);
    return caches && caches->generation == request.meta_generation;
}

// ---- one object ----------------------------------------------------------------------------

void lookup_on_sidecar(ObjectRequest& request, SmallFileResult& result);
void lookup_on_database(ObjectRequest& request, SmallFileResult& result);
bool lookup_advance(ObjectRequest& r);

// The count goes down before pump, since lookup_advance does nothing while it is above zero. A
// failed stat leaves the lookup running: its status is only recorded for the continuation.
void lookup_on_stat(int status, NfsContext*, void* data, void* private_data) {
    auto& r = *static_cast<ObjectRequest*>(private_data);
    r.meta_stat_status = status;
    if (status == 0) r.attrs = *static_cast<const nfs_stat_64*>(data);
    r.meta_pending -= 1;
    pump(&r, lookup_advance);
}

// The stat of meta_lookup_with_stat, counted like the reads; one that cannot start is
// STATUS_NOT_STARTED.
void start_object_stat(ObjectRequest& r) {
    // Cleared so that the stat is sent once. The status is preset before the call because a
    // callback running inside it writes the real outcome, which must not be overwritten
    // afterwards.
    r.meta_with_stat = 0;
    r.meta_stat_status = STATUS_NOT_STARTED;
    NfsContext* context = r.hs->context.get();
    if (context == nullptr) return;
    r.meta_pending += 1; // before the call: its callback may run inside it
    if (context->stat64_async(r.meta_path.c_str(), lookup_on_stat, &r) != 0) r.meta_pending -= 1;
}

// Runs stages for as long as nothing is in flight. A call that completes inside its start lets the
// loop go straight on; otherwise false is returned and the last completion re-enters here through
// pump. DECIDE therefore sees the sidecar, the database and the stat all settled.
bool lookup_advance(ObjectRequest& r) {
    while (r.meta_pending == 0 && r.meta_stage != LOOKUP_DONE) {
        switch (r.meta_stage) {
        case LOOKUP_STAT_ONLY:
            // DONE alone does not end the lookup: the return value also needs the count at zero,
            // so the continuation waits for the stat.
            r.meta_stage = LOOKUP_DONE;
            if (r.meta_with_stat) start_object_stat(r);
            break;
        // The stage moves to DECIDE before the reads start. A read may finish inside its starting
        // call, and if the connection cut it the stage is already DONE, which a later assignment
        // would undo.
        case LOOKUP_READS: {
            if (r.meta_with_stat) start_object_stat(r);
            // Both at once: the sidecar wins over the database when it is valid. A read that
            // cannot start leaves its part unanswered (no attributes, not certainly absent).
            r.meta_stage = LOOKUP_DECIDE;
            (void)read_small_file(r, uaem_path(r.meta_path), PURPOSE_LOOKUP_SIDECAR,
                                  UAEM_READ_LIMIT, {}, lookup_on_sidecar);
            (void)read_database(r, parent_path(r.meta_path).value_or("/"), PURPOSE_LOOKUP_DATABASE,
                                std::string(last_component(r.meta_path)), lookup_on_database);
            break;
        }
        case LOOKUP_DECIDE:
            r.meta_stage = LOOKUP_STORE;
            // Flags other than 0 can only come from a sidecar that parsed, as start_lookup cleared
            // them and lookup_on_sidecar clears them again.
            if (r.meta.flags != 0) {
                r.meta_unreadable = 0; // a valid sidecar wins over whatever the database holds
                break;
            }
            r.meta = r.meta_from_database;
            // Absence needs both sources to say so. With an invalid sidecar and no database, flags
            // is 0 but meta_no_sidecar is 0 too, so meta_absent stays 0 and nothing is cached.
            r.meta_absent = r.meta.flags == 0 && r.meta_no_sidecar && r.meta_database_absent;
            break;
        case LOOKUP_STORE:
            r.meta_stage = LOOKUP_DONE;
            // An answer that is neither found nor certainly absent is not stored, so a failed read
            // is tried again by the next lookup instead of being remembered as "no attributes".
            if ((r.meta.flags != 0 || r.meta_absent) && fills_allowed(*r.hs, r))
                object_cache_store(*meta_caches(*r.hs), r.meta_path, coarse_seconds(),
                                   r.meta_absent != 0, r.meta);
            break;
        default: r.meta_stage = LOOKUP_DONE; break;
        }
    }
    return r.meta_pending == 0 && r.meta_stage == LOOKUP_DONE;
}

// A read that the connection cut, or that could not start, tells nothing of the object: the
// lookup ends with the connection's failure, for the packet to be parked or answered as such.
bool cut_by_connection(ObjectRequest& r, const SmallFileResult& result) {
    // Only errors that translate to ERROR_NO_DISK count as a cut; a missing file or a refusal goes
    // on to the normal handling. Jumping to DONE skips DECIDE and STORE, so half an answer is
    // never cached, while a sibling call still in flight is waited for.
    if (result.status >= 0 || errno_to_dos_error(result.status) != ERROR_NO_DISK) return false;
    r.meta_cut = result.status;
    r.meta_stage = LOOKUP_DONE;
    return true;
}

// A read the server refused leaves the object's attributes unknown: a packet that judges the
// protection (a delete, a replacing open) must not take them for the defaults.
void note_unreadable(ObjectRequest& r, const SmallFileResult& result) {
    // The first refusal is kept. STATUS_NOT_FOUND is left out because a missing file is a definite
    // answer.
    if (result.status < 0 && result.status != STATUS_NOT_FOUND && r.meta_unreadable == 0)
        r.meta_unreadable = result.status;
}

void lookup_on_sidecar(ObjectRequest& r, SmallFileResult& result) {
    if (cut_by_connection(r, result)) return pump(&r, lookup_advance);
    note_unreadable(r, result);
    // True only for a file that is not there. A sidecar that exists but is invalid or unreadable
    // must not count towards certain absence.
    r.meta_no_sidecar = result.status == STATUS_NOT_FOUND;
    r.meta.flags = 0;
    if (result.status == 0) {
        if (std::optional<MetaRecord> parsed = uaem_parse(text_of(result.data))) {
            r.meta = *parsed;
        } else {
            log_line(*r.hs, "!! %s.uaem non valido, ignorato", r.meta_path.c_str());
        }
    }
    pump(&r, lookup_advance);
}

void lookup_on_database(ObjectRequest& r, SmallFileResult& result) {
    if (cut_by_connection(r, result)) return pump(&r, lookup_advance);
    note_unreadable(r, result);
    r.meta_from_database.flags = 0;
    if (result.status == 0) {
        const std::vector<UBYTE>& bytes = *result.database;
        FsdbImage image(bytes.data(), bytes.size());
        // A database without a record for the name proves absence only when it was read whole. At
        // FSDB_READ_LIMIT bytes or more the record could lie past what was read, so the question
        // stays open.
        if (std::optional<MetaRecord> found = fsdb_to_meta(image, result.extra_name))
            r.meta_from_database = *found;
        else if (bytes.size() < FSDB_READ_LIMIT)
            r.meta_database_absent = 1;
    } else if (result.status == STATUS_NOT_FOUND) {
        r.meta_database_absent = 1;
    }
    pump(&r, lookup_advance);
}

// The caches' answer for path, when they have one.
bool answer_from_caches(HandlerState& hs, ObjectRequest& r, std::string_view path) {
    MetaCaches* caches = meta_caches(hs);
    if (!caches) return false;
    const int64_t now = coarse_seconds();
    if (recent_check(*caches, path, now)) {
        r.meta_absent = 1;
        return true;
    }
    // The case cache's listing of the directory, known lately to be the directory's, shows
    // neither a sidecar nor a database.
    if (case_cache_shows_no_metadata(hs, path)) {
        r.meta_absent = 1;
        return true;
    }
    ObjectCacheHit hit;
    if (object_cache_find(*caches, path, now, hit)) {
        r.meta = hit.meta;
        r.meta_absent = hit.absent;
        return true;
    }
    std::optional<std::string> parent = parent_path(path);
    DirMetaCache* dir = parent ? dir_cache_fresh(*caches, *parent, now) : nullptr;
    const std::string_view leaf = last_component(path);
    // A fresh record is not enough: it must also be able to answer for this name, or the lookup
    // falls back to the reads.
    if (!dir || !dir_meta_answers(*dir, leaf)) return false;
    MetaRecord scratch;
    // No record found is not yet absence: meta_absent follows meta_known_absent, so flags and
    // meta_absent can both end up 0.
    if (const MetaRecord* found = dir_meta_lookup(*dir, leaf, scratch))
        r.meta = *found;
    else
        r.meta_absent = meta_known_absent(*dir, leaf);
    return true;
}

// ---- a whole directory ---------------------------------------------------------------------

void preload_on_read(ObjectRequest& request, SmallFileResult& result);

bool is_regular(const nfsdirent& entry) {
    return entry.type == NFS_ENTRY_REGULAR;
}

// Size and modification time to the nanosecond stand for the content: when all three match, the
// earlier read is reused instead of repeated.
bool same_listing(uint64_t size, int64_t mtime, uint64_t nsec, const nfsdirent& e) {
    return size == e.size && mtime == e.mtime.tv_sec && nsec == e.mtime_nsec;
}

void note_database(DirMetaCache& record, const DirMetaCache* old, const nfsdirent& e) {
    record.db_present = true;
    record.db_size = e.size;
    record.db_mtime = e.mtime.tv_sec;
    record.db_mtime_nsec = e.mtime_nsec;
    // The image is shared with the old record, not copied. An old record whose database read
    // failed has no image, so the file is read again even if it did not change.
    if (old && old->db_image && same_listing(old->db_size, old->db_mtime, old->db_mtime_nsec, e))
        record.db_image = old->db_image;
    else
        record.db_needs_read = true;
}

// Only a sidecar the old record did read is taken over: one whose read failed or never ran
// would otherwise pass for one without attributes until it changes.
void add_sidecar(DirMetaCache& record, const DirMetaCache* old, const nfsdirent& e,
                 std::string_view name) {
    SidecarEntry entry;
    entry.name.assign(name);
    entry.size = e.size;
    entry.mtime = e.mtime.tv_sec;
    entry.mtime_nsec = e.mtime_nsec;
    const SidecarEntry* before = old ? find_sidecar(*old, name) : nullptr;
    if (before && !before->needs_read &&
        same_listing(before->size, before->mtime, before->mtime_nsec, e)) {
        entry.meta = before->meta;
        entry.needs_read = false;
    }
    record.entries.push_back(std::move(entry));
}

// Walks the listing twice (counting, then filling) and leaves it rewound; nullptr when out of
// memory.
DirMetaCache* build_record(HandlerState& hs, NfsDir* listing, std::string_view dir_path) {
    NfsContext& nfs = *hs.context;
    std::size_t wanted = 0;
    // Counts the database along with the sidecars, so the reservation below may be one entry
    // larger than needed, never smaller for the same listing.
    while (const nfsdirent* e = nfs.readdir(listing)) {
        std::string_view name(e->name);
        if (is_regular(*e) && (name == FSDB_FILE_NAME || uaem_base_length(name) >= 1)) ++wanted;
    }
    // Rewound before the first allocation, so the returns for lack of memory also leave the
    // listing at its start.
    nfs.rewinddir(listing);
    DirMetaRef record(new_dir_meta(std::string(dir_path)));
    if (!record) return nullptr;
    try {
        record->entries.reserve(std::max<std::size_t>(wanted, 1));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    MetaCaches* caches = meta_caches(hs);
    const DirMetaCache* old = caches ? dir_cache_find(*caches, dir_path) : nullptr;
    while (const nfsdirent* e = nfs.readdir(listing)) {
        if (!is_regular(*e)) continue;
        std::string_view name(e->name);
        if (name == FSDB_FILE_NAME) {
            note_database(*record, old, *e);
            continue;
        }
        const int base = uaem_base_length(name);
        // The size check keeps push_back within the reserved room even if the second walk shows
        // more names than the first. For "foo.uaem" a base of 3 stores "foo", from which uaem_path
        // builds the file name again.
        if (base >= 1 && record->entries.size() < wanted)
            add_sidecar(*record, old, *e, name.substr(0, static_cast<std::size_t>(base)));
    }
    nfs.rewinddir(listing);
    // Done once all entries are in. From here on the entries must keep their places, because
    // preload reads refer to them by index.
    index_sidecars(*record);
    return record.release();
}

void finish_preload(ObjectRequest& r) {
    HandlerState& hs = *r.hs;
    DirMetaCache& record = *r.meta_dir;
    if (!record.entries.empty() || record.db_present) {
        long valid = static_cast<long>(
            std::count_if(record.entries.begin(), record.entries.end(),
                          [](const SidecarEntry& e) { return e.meta.flags != 0; }));
        log_line(hs, "   meta %s: %ld .uaem (%ld validi)%s", record.path.c_str(),
                 long(record.entries.size()), valid, record.db_image ? ", _UAEFSDB.___" : "");
    }
    record.loaded_at = coarse_seconds();
    // The record stays in meta_dir whether or not it is inserted, so the continuation can use it
    // even when the generation has moved on.
    if (fills_allowed(hs, r)) dir_cache_insert(*meta_caches(hs), &record);
}

// Tops up the reads in flight to the limit, database first, then the sidecars marked needs_read.
// With a limit of 2, a database to read and entries 1 and 4 of 5 marked, the database and entry 1
// start together; entry 4 starts when either completes, and the index then reaches 5 and stops. If
// the connection becomes unusable, the reads still out are awaited and the record is finished as
// it stands.
bool preload_advance(ObjectRequest& r) {
    HandlerState& hs = *r.hs;
    DirMetaCache& record = *r.meta_dir;
    const LONG par = std::clamp<LONG>(hs.config.par, PAR_MIN, PAR_MAX);
    const auto count = static_cast<LONG>(record.entries.size());
    while (r.meta_pending < par && meta_connection_usable(hs)) {
        if (record.db_needs_read) {
            // Cleared before the read starts, so a failed start is not repeated endlessly by this
            // loop.
            record.db_needs_read = false;
            (void)read_small_file(r, join_path(record.path, FSDB_FILE_NAME),
                                  PURPOSE_PRELOAD_DATABASE, FSDB_READ_LIMIT, {}, preload_on_read);
            continue;
        }
        while (r.meta_next_entry < count && !record.entries[r.meta_next_entry].needs_read)
            ++r.meta_next_entry;
        if (r.meta_next_entry == count) break;
        // Advanced before the call for the same reason. The index travels as the read's purpose
        // and tells preload_on_read which entry the result belongs to.
        const LONG index = r.meta_next_entry++;
        (void)read_small_file(r, uaem_path(record.path, record.entries[index].name), index,
                              UAEM_READ_LIMIT, {}, preload_on_read);
    }
    if (r.meta_pending > 0) return false;
    finish_preload(r);
    return true;
}

void preload_on_read(ObjectRequest& r, SmallFileResult& result) {
    DirMetaCache& record = *r.meta_dir;
    if (result.purpose == PURPOSE_PRELOAD_DATABASE) {
        if (result.status == 0)
            record.db_image = std::make_shared<const std::vector<UBYTE>>(std::move(result.data));
    } else {
        // needs_read is cleared only by a successful read, so a failed one is repeated by the next
        // preload. An invalid sidecar counts as read: it keeps empty attributes and is not fetched
        // again until its size or time changes.
        SidecarEntry& entry = record.entries[static_cast<std::size_t>(result.purpose)];
        entry.meta = MetaRecord{};
        if (result.status == 0) {
            entry.needs_read = false;
            if (std::optional<MetaRecord> parsed = uaem_parse(text_of(result.data)))
                entry.meta = *parsed;
            else
                log_line(*r.hs, "!! %s.uaem non valido, ignorato", entry.name.c_str());
        }
    }
    pump(&r, preload_advance);
}

} // namespace

namespace {

// Clears the results of an earlier lookup, then either answers at once or hands the request to the
// state machine. The continuation may run before this returns, so the caller must not touch the
// request afterwards.
void start_lookup(ObjectRequestPtr request, std::string_view path, MetaContinuation continuation,
                  bool with_stat) {
    ObjectRequest& r = *request;
    HandlerState& hs = *r.hs;
    r.meta.flags = 0;
    r.meta_absent = 0;
    r.meta_no_sidecar = 0;
    r.meta_from_database.flags = 0;
    r.meta_database_absent = 0;
    r.meta_unreadable = 0;
    r.meta_with_stat = with_stat;
    // The order matters: the caches are asked only when the cheaper tests have not already settled
    // that nothing is to be read.
    const bool answered = !hs.config.uaemeta || path == "/" || !meta_connection_usable(hs) ||
                          answer_from_caches(hs, r, path);
    if (answered && !with_stat) return continuation(std::move(request));
    r.meta_path.assign(path);
    r.meta_continue = continuation;
    r.meta_stage = answered ? LOOKUP_STAT_ONLY : LOOKUP_READS;
    MetaCaches* caches = meta_caches(hs);
    // Noted before any read starts, so that a change made while they are in flight keeps their
    // results out of the caches.
    r.meta_generation = caches ? caches->generation : 0;
    pump(request.release(), lookup_advance);
}

} // namespace

bool deletable_else_answered(ObjectRequestPtr& request) {
    // The failures come before the protection test: after either of them the flags may be 0 merely
    // because nothing could be read, which would look like an unprotected object.
    if (const LONG cut = request->meta_cut) {
        fail_request(std::move(request), DOSFALSE, cut);
        return false;
    }
    if (const LONG refused = request->meta_unreadable) {
        fail_request(std::move(request), DOSFALSE, refused);
        return false;
    }
    const MetaRecord& meta = request->meta;
    // Amiga delete protection is inverted: a set FIBF_DELETE bit forbids deletion. Protection 0
    // therefore passes, as does an object with no stored protection at all.
    if ((meta.flags & META_PROTECTION) && (meta.protection & FIBF_DELETE)) {
        complete_request(std::move(request), DOSFALSE, ERROR_DELETE_PROTECTED);
        return false;
    }
    return true;
}

void meta_lookup(ObjectRequestPtr request, std::string_view path, MetaContinuation continuation) {
    start_lookup(std::move(request), path, continuation, false);
}

void meta_lookup_with_stat(ObjectRequestPtr request, std::string_view path,
                           MetaContinuation continuation) {
    start_lookup(std::move(request), path, continuation, true);
}

void meta_preload_directory(ObjectRequestPtr request, NfsDir* listing, std::string_view dir_path,
                            MetaContinuation continuation) {
    ObjectRequest& r = *request;
    HandlerState& hs = *r.hs;
    // Drops any record of an earlier preload, so that the early returns below hand the
    // continuation an empty meta_dir.
    r.meta_dir = DirMetaRef();
    if (!hs.config.uaemeta || !meta_connection_usable(hs)) return continuation(std::move(request));
    MetaCaches* caches = meta_caches(hs);
    r.meta_generation = caches ? caches->generation : 0;
    r.meta_dir = DirMetaRef(build_record(hs, listing, dir_path));
    if (!r.meta_dir) return continuation(std::move(request));
    r.meta_next_entry = 0;
    r.meta_continue = continuation;
    // If nothing needs reading, the continuation runs inside this call.
    pump(request.release(), preload_advance);
}

MetaCaches* meta_caches(HandlerState& hs) {
    // A failed allocation is tried again at the next call, so the result has to be tested each
    // time.
    if (!hs.meta_caches) hs.meta_caches.reset(new (std::nothrow) MetaCaches);
    return hs.meta_caches.get();
}

// This and the wrappers below pass on to the overloads that take MetaCaches. Without caches, an
// update has nothing to change and a question is answered false, which leads callers to read.
void recent_note(HandlerState& hs, std::string_view path) {
    if (MetaCaches* caches = meta_caches(hs)) recent_note(*caches, path, coarse_seconds());
}

bool recent_check(HandlerState& hs, std::string_view path) {
    MetaCaches* caches = meta_caches(hs);
    return caches && recent_check(*caches, path, coarse_seconds());
}

void recent_forget(HandlerState& hs, std::string_view path, bool with_ancestors) {
    if (MetaCaches* caches = meta_caches(hs)) recent_forget(*caches, path, with_ancestors);
}

void file_cache_forget(HandlerState& hs, std::string_view path) {
    if (MetaCaches* caches = meta_caches(hs)) file_cache_forget(*caches, path);
}

void dir_cache_forget(HandlerState& hs, std::string_view path) {
    if (MetaCaches* caches = meta_caches(hs)) dir_cache_forget(*caches, path);
}

void dir_cache_database_rewritten(HandlerState& hs, std::string_view path,
                                  std::shared_ptr<const std::vector<UBYTE>> image,
                                  const nfs_stat_64& attrs) {
    // Size, seconds and nanoseconds are the same three values same_listing compares when a preload
    // decides whether to read the database again.
    if (MetaCaches* caches = meta_caches(hs))
        dir_cache_database_rewritten(*caches, path, std::move(image), attrs.nfs_size,
                                     int64_t(attrs.nfs_mtime), attrs.nfs_mtime_nsec);
}

void dir_cache_forget_tree(HandlerState& hs, std::string_view path) {
    if (MetaCaches* caches = meta_caches(hs)) dir_cache_forget_tree(*caches, path);
}

// Only true is a firm answer. False covers a listed sidecar as well as no fresh record, no caches,
// or a path without a parent.
bool dir_cache_fresh_without_sidecar(HandlerState& hs, std::string_view path) {
    MetaCaches* caches = meta_caches(hs);
    const std::optional<std::string> parent = parent_path(path);
    if (!caches || !parent) return false;
    const DirMetaCache* dir = dir_cache_fresh(*caches, *parent, coarse_seconds());
    return dir && find_sidecar(*dir, last_component(path)) == nullptr;
}

// Here path is the directory itself, unlike in dir_cache_fresh_without_sidecar, which takes the
// object and derives its parent.
bool dir_cache_fresh_without_db(HandlerState& hs, std::string_view path) {
    MetaCaches* caches = meta_caches(hs);
    return caches && dir_cache_fresh_without_db(*caches, path, coarse_seconds());
}
