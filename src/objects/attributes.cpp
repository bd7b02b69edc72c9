#include "objects/attributes.h"

#include "connection/mount.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/reply.h"
#include "metadata/names.h"
#include "metadata/protection.h"
#include "net/nfs_status.h"
#include "objects/case_resolution.h"
#include "objects/changes.h"
#include "objects/locks.h"
#include "objects/meta_write_back.h"
#include "objects/object_request.h"
#include "objects/paths.h"
#include "time/datestamp.h"

#include <sys/time.h>

#include <algorithm>

namespace {

constexpr int64_t NFS_TIME_MAX = 4294967295; // 2106-02-07 06:28:15 UTC

constexpr std::size_t LINK_TEXT_MAX = 1023; // the server form's room, its terminator apart
constexpr std::size_t COMMENT_MAX = 79;

bool refused_read_only(HandlerState& hs, DosPacket* packet) {
    if (!hs.config.read_only) return false;
    reply_failure(hs, packet, ERROR_DISK_WRITE_PROTECTED);
    return true;
}

// The end of every packet here: the change, and its write-back, are done.
void change_done(ObjectRequestPtr request, int status) {
    if (status < 0)
        return fail_request(std::move(request), DOSFALSE, status,
                            write_refusal_to_dos_error(status));
    attributes_changed(*request->hs, {request->path});
    complete_request(std::move(request), DOSTRUE, 0);
}

void on_change_done(int status, NfsContext*, void*, void* private_data) {
    change_done(adopt_object(private_data), status < 0 ? status : 0);
}

// The server's part is done; the Amiga attributes prepared beside it follow.
void on_server_change_done(int status, NfsContext*, void*, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0) return change_done(std::move(request), status);
    meta_write_back(std::move(request), change_done);
}

// Starts the request's server call (start(context, path, callback, record)); with the
// write-back prepared, its end runs the write-back before the answer.
template <typename Start>
void start_change(ObjectRequestPtr request, bool write_back, Start&& start) {
    NfsContext* context = request->hs->context.get();
    const std::string path = request->path; // the record may be gone before the call returns
    NfsCallback done = write_back ? on_server_change_done : on_change_done;
    ObjectRequest* raw = request.release();
    if (context == nullptr || start(*context, path, done, raw) != 0)
        complete_request(adopt_object(raw), DOSFALSE, ERROR_NO_DISK);
}

void protect_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *request->hs;
    if (status != 0) return fail_request(std::move(request), DOSFALSE, status);
    const auto protection = static_cast<ULONG>(request->value);
    const bool write_back = hs.config.uaemeta != 0;
    if (write_back)
        if (MetaWriteBack* record =
                meta_write_back_prepare(*request, MetaWriteBackKind::PROTECT, request->path, attrs))
            record->requested.protection = protection;
    const ULONG current = ULONG(attrs->nfs_mode) & MODE_PERMISSION_MASK;
    const ULONG wanted = mode_for_protection(ULONG(attrs->nfs_mode), protection);
    if (wanted == current) {
        if (write_back) return meta_write_back(std::move(request), change_done);
        return complete_request(std::move(request), DOSTRUE, 0);
    }
    log_line(hs, "   chmod %s %lo", request->path.c_str(), (unsigned long)wanted);
    start_change(std::move(request), write_back,
                 [wanted](NfsContext& c, const std::string& path, NfsCallback done, void* raw) {
                     return c.chmod_async(path.c_str(), int(wanted), done, raw);
                 });
}

void comment_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    if (status != 0) return fail_request(std::move(request), DOSFALSE, status);
    // The root has no directory to keep its attributes in.
    if (request->path == "/") return complete_request(std::move(request), DOSTRUE, 0);
    MetaWriteBack* record =
        meta_write_back_prepare(*request, MetaWriteBackKind::COMMENT, request->path, attrs);
    if (record == nullptr)
        return complete_request(std::move(request), DOSFALSE, ERROR_NO_FREE_STORE);
    const std::string_view comment = bstr_view(request->packet->dp_Arg4);
    record->requested.comment = std::string(comment.substr(0, COMMENT_MAX));
    meta_write_back(std::move(request), change_done);
}

void date_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *request->hs;
    if (status != 0) return fail_request(std::move(request), DOSFALSE, status);
    const DateStamp stamp = *reinterpret_cast<const DateStamp*>(request->value);
    const int64_t utc = datestamp_to_utc(hs.zone, stamp);
    // NFSv3 times are unsigned 32-bit seconds since 1970: the server gets the nearest it can
    // hold, the sidecar the date itself; without the sidecar the date is refused, never wrapped.
    const bool beyond = utc < 0 || utc > NFS_TIME_MAX;
    const bool write_back = hs.config.uaemeta != 0;
    if (beyond && !write_back)
        return complete_request(std::move(request), DOSFALSE, ERROR_BAD_NUMBER);
    const int64_t held = std::clamp<int64_t>(utc, 0, NFS_TIME_MAX);
    if (write_back)
        if (MetaWriteBack* record =
                meta_write_back_prepare(*request, MetaWriteBackKind::DATE, request->path, attrs)) {
            record->requested.date = stamp;
            record->requested.date_beyond_server = beyond;
        }
    start_change(std::move(request), write_back,
                 [held](NfsContext& c, const std::string& path, NfsCallback done, void* raw) {
                     const timeval times[2] = {{time_t(held), 0}, {time_t(held), 0}};
                     return c.utimes_async(path.c_str(), times, done, raw);
                 });
}

// The directories above a path: 0 for an object in the export's root.
std::size_t depth_below_root(std::string_view path) {
    std::size_t depth = 0;
    for (std::size_t i = 1; i < path.size(); ++i)
        depth += path[i] == '/';
    return depth;
}

} // namespace

LONG soft_link_text(std::string_view target, std::string_view link_path, bool charset_raw,
                    std::string& text) {
    if (target.empty() || target.find(':') != std::string_view::npos) return ERROR_ACTION_NOT_KNOWN;
    text.clear();
    long depth = long(depth_below_root(link_path));
    auto step_up = [&]() {
        text += "../";
        return --depth >= 0;
    };
    std::size_t at = 0;
    while (at < target.size() && target[at] == '/') {
        if (!step_up()) return ERROR_OBJECT_NOT_FOUND;
        ++at;
    }
    while (at < target.size()) {
        std::size_t end = target.find('/', at);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view name = target.substr(at, end - at);
        if (name == "." || name == "..") return ERROR_INVALID_COMPONENT_NAME;
        char converted[LINK_TEXT_MAX + 1];
        const std::size_t room = LINK_TEXT_MAX + 1 - text.size();
        if (room <= 1 || amiga_to_server_name(name, converted, room, charset_raw) < 0)
            return ERROR_INVALID_COMPONENT_NAME;
        text += converted;
        ++depth;
        if (end == target.size()) break;
        text += '/';
        at = end + 1;
        while (at < target.size() && target[at] == '/') {
            if (!step_up()) return ERROR_OBJECT_NOT_FOUND;
            ++at;
        }
    }
    if (text.size() > LINK_TEXT_MAX) return ERROR_INVALID_COMPONENT_NAME;
    return 0;
}

void start_set_protect(HandlerState& hs, DosPacket* packet) {
    if (refused_read_only(hs, packet) || !ensure_mounted(hs, packet)) return;
    path_packet(hs, packet, packet->dp_Arg2, packet->dp_Arg3, protect_on_resolved, packet->dp_Arg4,
                EXACT_FIRST);
}

void start_set_comment(HandlerState& hs, DosPacket* packet) {
    if (refused_read_only(hs, packet)) return;
    // Comments live in the metadata files only: without them a comment cannot be kept, and
    // saying it was would lose it (an empty one changes nothing).
    if (!hs.config.uaemeta) {
        if (bstr_view(packet->dp_Arg4).empty()) return reply_packet(hs, packet, DOSTRUE, 0);
        return reply_failure(hs, packet, ERROR_ACTION_NOT_KNOWN);
    }
    if (bstr_view(packet->dp_Arg4).size() > COMMENT_MAX)
        return reply_failure(hs, packet, ERROR_COMMENT_TOO_BIG);
    if (!ensure_mounted(hs, packet)) return;
    path_packet(hs, packet, packet->dp_Arg2, packet->dp_Arg3, comment_on_resolved, 0, EXACT_FIRST);
}

void start_set_date(HandlerState& hs, DosPacket* packet) {
    if (refused_read_only(hs, packet)) return;
    if (packet->dp_Arg4 == 0) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    if (!ensure_mounted(hs, packet)) return;
    path_packet(hs, packet, packet->dp_Arg2, packet->dp_Arg3, date_on_resolved, packet->dp_Arg4,
                EXACT_FIRST);
}

void start_make_link(HandlerState& hs, DosPacket* packet) {
    if (refused_read_only(hs, packet) || !ensure_mounted(hs, packet)) return;
    LockEntry* dir = find_lock(hs, packet->dp_Arg1);
    if (packet->dp_Arg1 != 0 && dir == nullptr)
        return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    LONG error = 0;
    std::optional<std::string> path = build_server_path(hs, dir, bstr_view(packet->dp_Arg2), error);
    if (!path) return reply_failure(hs, packet, error);

    std::string target;
    if (packet->dp_Arg4 == 0) {
        if (packet->dp_Arg3 == 0) return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
        LockEntry* object = find_lock(hs, packet->dp_Arg3);
        if (object == nullptr) return reply_failure(hs, packet, ERROR_INVALID_LOCK);
        target = object->path;
        log_line(hs, "   link %s -> %s", path->c_str(), target.c_str());
    } else {
        const auto* amiga_target = reinterpret_cast<const char*>(packet->dp_Arg3);
        if (amiga_target == nullptr) return reply_failure(hs, packet, ERROR_ACTION_NOT_KNOWN);
        if (LONG refused = soft_link_text(amiga_target, *path, hs.config.charset_raw != 0, target))
            return reply_failure(hs, packet, refused);
        log_line(hs, "   symlink %s -> %s", path->c_str(), target.c_str());
    }
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->path = std::move(*path);
    const bool hard = packet->dp_Arg4 == 0;
    start_change(
        std::move(request), false,
        [hard, target](NfsContext& c, const std::string& link, NfsCallback done, void* raw) {
            return hard ? c.link_async(target.c_str(), link.c_str(), done, raw)
                        : c.symlink_async(target.c_str(), link.c_str(), done, raw);
        });
}
