#include "objects/case_resolution.h"

#include "core/log.h"
#include "core/reply.h"
#include "metadata/names.h"
#include "net/nfs_status.h"
#include "objects/case_cache.h"
#include "objects/case_folding.h"
#include "objects/locks.h"
#include "objects/meta_lookup.h"
#include "objects/paths.h"

#include <memory>
#include <new>
#include <optional>

namespace {

// A call of the walk that cannot start ends it with STATUS_NOT_STARTED: the packet is treated
// as after a connection failure, as when its first call cannot start.

void resolve_on_exact_stat(int status, NfsContext* context, void* data, void* private_data);
void resolve_on_exact_and_metadata(ObjectRequestPtr request);
void resolve_on_parent_stat(int status, NfsContext* context, void* data, void* private_data);
void walk_component(ObjectRequestPtr request);
void try_candidate(ObjectRequestPtr request, std::string_view name);
void resolve_on_candidate_stat(int status, NfsContext* context, void* data, void* private_data);
void search_listing(ObjectRequestPtr request);
void resolve_on_listing(int status, NfsContext* context, void* data, void* private_data);
void use_found_name(ObjectRequestPtr request, const std::string& found);
void end_not_found(ObjectRequestPtr request);
void end_resolution(ObjectRequestPtr request, int status);

// False when the call could not be started; the record is then still in request.
bool start_stat(ObjectRequestPtr& request, const std::string& path, NfsCallback callback) {
    NfsContext* context = request->hs->context.get();
    if (context == nullptr) return false;
    std::string target = path; // the record may be gone before the call returns
    ObjectRequest* raw = request.release();
    if (context->stat64_async(target.c_str(), callback, raw) == 0) return true;
    request.reset(raw);
    return false;
}

// path may live in the record: callers take it before moving the record in.
void stat_next(ObjectRequestPtr request, const std::string& path, NfsCallback callback) {
    if (!start_stat(request, path, callback))
        end_resolution(std::move(request), STATUS_NOT_STARTED);
}

std::string_view component_at_cursor(const ObjectRequest& request) {
    return std::string_view(request.path)
        .substr(request.resolve_cursor, request.resolve_component_len);
}

// The name a component resolves to among a listing's names. A byte-exact match wins over every
// folded one, wherever it stands: with `Alpha` and `alpha` side by side, `alpha` finds itself,
// never the other file. Without one, the first folded match in listing order is taken.
// Metadata files are never what a name resolves to while they are hidden.
class NameChoice {
  public:
    NameChoice(const HandlerState& hs, std::string_view component)
        : hs_(hs), component_(component) {}

    // Whether a later name could still change the choice.
    bool offer(const char* name) {
        if (exact_) return false;
        if (hs_.config.uaemeta && is_metadata_name(name)) return true;
        if (name == component_) {
            chosen_.emplace(name);
            exact_ = true;
            return false;
        }
        if (!chosen_ && names_equal_folded(component_.data(), component_.size(), name))
            chosen_.emplace(name);
        return true;
    }
    const std::optional<std::string>& chosen() const { return chosen_; }

  private:
    const HandlerState& hs_;
    std::string_view component_;
    std::optional<std::string> chosen_;
    bool exact_ = false;
};

void exact_looked_up(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    if (status == 0) {
        request->attrs = *attrs;
        return end_resolution(std::move(request), 0);
    }
    if (status != STATUS_NOT_FOUND || request->hs->config.case_sensitive)
        return end_resolution(std::move(request), status);
    std::optional<std::string> parent = parent_path(request->path);
    if (!parent) return end_resolution(std::move(request), STATUS_NOT_FOUND);
    request->resolve_dir = std::move(*parent);
    request->resolve_dir_valid = 1;
    const std::string& parent_dir = request->resolve_dir;
    stat_next(std::move(request), parent_dir, resolve_on_parent_stat);
}

void resolve_on_exact_stat(int status, NfsContext*, void* data, void* private_data) {
    exact_looked_up(adopt_object(private_data), status, static_cast<const nfs_stat_64*>(data));
}

void resolve_on_exact_and_metadata(ObjectRequestPtr request) {
    const int status = request->meta_stat_status;
    // Found as written, the object is the one whose metadata was read.
    request->meta_of_path = status == 0;
    const nfs_stat_64 attrs = request->attrs;
    exact_looked_up(std::move(request), status, &attrs);
}

void resolve_on_parent_stat(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status == STATUS_NOT_FOUND) {
        // Some directory above is spelt differently too: walk down from the root.
        request->resolve_dir.assign(1, '/');
        request->resolve_dir_valid = 1;
        request->dir_attrs_valid = 0;
        request->resolve_cursor = 0;
        request->resolve_listing_searched = 0;
        return walk_component(std::move(request));
    }
    if (status < 0) return end_resolution(std::move(request), status);
    request->attrs = *static_cast<const nfs_stat_64*>(data);
    request->dir_attrs_valid = 1;
    std::string_view last = last_component(request->path);
    request->resolve_cursor = request->path.size() - last.size();
    request->resolve_component_len = last.size();
    request->resolve_listing_searched = 1;
    search_listing(std::move(request));
}

void walk_component(ObjectRequestPtr request) {
    const std::string& path = request->path;
    std::size_t start = path.find_first_not_of('/', request->resolve_cursor);
    if (start == std::string::npos) return end_resolution(std::move(request), 0);
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    request->resolve_cursor = start;
    request->resolve_component_len = end - start;
    std::string as_written = path.substr(start, end - start);
    try_candidate(std::move(request), as_written);
}

void try_candidate(ObjectRequestPtr request, std::string_view name) {
    request->resolve_candidate = join_path(request->resolve_dir, name);
    const std::string& candidate = request->resolve_candidate;
    stat_next(std::move(request), candidate, resolve_on_candidate_stat);
}

void resolve_on_candidate_stat(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status == 0) {
        request->resolve_dir = std::move(request->resolve_candidate);
        request->resolve_candidate.clear();
        request->attrs = *static_cast<const nfs_stat_64*>(data);
        request->dir_attrs_valid = 1;
        request->resolve_cursor += request->resolve_component_len;
        request->resolve_listing_searched = 0;
        return walk_component(std::move(request));
    }
    if (status != STATUS_NOT_FOUND || request->resolve_listing_searched)
        return end_resolution(std::move(request), status);
    request->resolve_listing_searched = 1;
    search_listing(std::move(request));
}

void search_listing(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    if (request->dir_attrs_valid) {
        if (CaseDirSlot* slot = cached_slot(hs, request->resolve_dir)) {
            if (slot_matches_time(*slot, request->attrs)) {
                touch_slot(hs, *slot);
                NameChoice choice(hs, component_at_cursor(*request));
                // A name that none folds like is missing without a walk through the names.
                if (slot_may_hold(*slot, component_at_cursor(*request)))
                    for (const std::string& name : slot->names)
                        if (!choice.offer(name.c_str())) break;
                if (choice.chosen()) return use_found_name(std::move(request), *choice.chosen());
                return end_not_found(std::move(request));
            }
            empty_slot(*slot);
        }
    }
    NfsContext* context = hs.context.get();
    if (context == nullptr) return end_resolution(std::move(request), STATUS_NOT_STARTED);
    std::string dir = request->resolve_dir;
    ObjectRequest* raw = request.release();
    if (context->opendir_async(dir.c_str(), resolve_on_listing, raw) != 0)
        end_resolution(adopt_object(raw), STATUS_NOT_STARTED);
}

void resolve_on_listing(int status, NfsContext* context, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0) return end_resolution(std::move(request), status);
    HandlerState& hs = *request->hs;
    auto* dir = static_cast<NfsDir*>(data);
    NameChoice choice(hs, component_at_cursor(*request));
    CaseDirSlot* slot =
        request->dir_attrs_valid ? take_slot(hs, request->resolve_dir, request->attrs) : nullptr;
    while (nfsdirent* entry = context->readdir(dir)) {
        std::string_view name(entry->name);
        if (name == "." || name == "..") continue;
        if (slot && !add_name(*slot, name)) slot = nullptr;
        // The rest is read only to fill the cache.
        if (!choice.offer(entry->name) && slot == nullptr) break;
    }
    context->closedir(dir);
    if (choice.chosen()) return use_found_name(std::move(request), *choice.chosen());
    end_not_found(std::move(request));
}

void use_found_name(ObjectRequestPtr request, const std::string& found) {
    std::string_view component = component_at_cursor(*request);
    if (component != found)
        log_line(*request->hs, "   case: \"%.*s\" -> \"%s\"", static_cast<int>(component.size()),
                 component.data(), found.c_str());
    try_candidate(std::move(request), found);
}

void end_not_found(ObjectRequestPtr request) {
    std::size_t after = request->resolve_cursor + request->resolve_component_len;
    if (request->path.find_first_not_of('/', after) == std::string::npos) {
        request->missing_parent = request->resolve_dir;
        request->has_missing_parent = 1;
    }
    end_resolution(std::move(request), STATUS_NOT_FOUND);
}

void end_resolution(ObjectRequestPtr request, int status) {
    // A path relative to a lock whose name another client gave to something else leads there,
    // not to the lock's object: nothing is done there (nor made, for a name not found).
    if ((status == 0 || status == STATUS_NOT_FOUND) && request->anchor_lock &&
        lock_moved_away(*request->hs, request->anchor_lock)) {
        status = STATUS_STALE;
        request->has_missing_parent = 0;
        request->resolve_dir_valid = 0;
    }
    if (status == 0 && request->resolve_dir_valid) request->path = std::move(request->resolve_dir);
    request->resolve_dir.clear();
    request->resolve_dir_valid = 0;
    request->resolve_candidate.clear();
    Continuation continuation = request->continuation;
    const nfs_stat_64* attrs = status == 0 ? &request->attrs : nullptr;
    continuation(std::move(request), status, attrs);
}

} // namespace

int resolve_exact_first(ObjectRequestPtr& request, Continuation continuation) {
    request->continuation = continuation;
    return start_stat(request, request->path, resolve_on_exact_stat) ? 0 : -1;
}

int resolve_exact_first_with_metadata(ObjectRequestPtr& request, Continuation continuation) {
    if (request->hs->context == nullptr) return -1;
    request->continuation = continuation;
    request->meta_of_path = 0;
    const std::string path = request->path;
    meta_lookup_with_stat(std::move(request), path, resolve_on_exact_and_metadata);
    return 0;
}

int resolve_parent_first(ObjectRequestPtr& request, Continuation continuation) {
    request->continuation = continuation;
    std::optional<std::string> parent;
    if (!request->hs->config.case_sensitive) parent = parent_path(request->path);
    // Case-sensitive, or the root: a plain stat, whose outcome stands.
    if (!parent) return start_stat(request, request->path, resolve_on_exact_stat) ? 0 : -1;
    request->resolve_dir = std::move(*parent);
    request->resolve_dir_valid = 1;
    return start_stat(request, request->resolve_dir, resolve_on_parent_stat) ? 0 : -1;
}

void path_packet(HandlerState& hs, DosPacket* packet, BPTR lock, BSTR name,
                 Continuation continuation, SIPTR value, Resolution resolution) {
    LockEntry* entry = find_lock(hs, lock);
    if (lock != 0 && entry == nullptr) return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    LONG error = 0;
    std::optional<std::string> path = build_server_path(hs, entry, bstr_view(name), error);
    if (!path) return reply_failure(hs, packet, error);
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->anchor_lock = anchor_of(entry, lock, *path);
    request->path = std::move(*path);
    request->value = value;
    int started = -1;
    switch (resolution) {
    case EXACT_FIRST: started = resolve_exact_first(request, continuation); break;
    case EXACT_FIRST_WITH_METADATA:
        started = resolve_exact_first_with_metadata(request, continuation);
        break;
    case PARENT_FIRST: started = resolve_parent_first(request, continuation); break;
    }
    if (started != 0) complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
}

std::string path_for_new_object(const ObjectRequest& request) {
    if (request.has_missing_parent)
        return join_path(request.missing_parent, last_component(request.path));
    return request.path;
}
