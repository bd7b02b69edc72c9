#include "objects/unstable_writes.h"

#include "connection/request.h"
#include "core/log.h"
#include "net/nfs_status.h"
#include "objects/open_files.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// COMMITs that find the server restarted again and again before the commit gives up.
constexpr int COMMIT_ROUNDS = 4;

void start_commit(ObjectRequestPtr request, OpenFile& file);
void on_committed(int status, NfsContext* context, void* data, void* private_data);
void rewrite_next(ObjectRequestPtr request);
void on_rewritten(int status, NfsContext* context, void* data, void* private_data);

WriteVerifier verifier_of(const char (&bytes)[NFS_WRITE_VERIFIER_SIZE]) {
    WriteVerifier v;
    std::memcpy(v.data(), bytes, v.size());
    return v;
}

OpenFile* commit_target(ObjectRequest& request) {
    return find_open_file(*request.hs, reinterpret_cast<SIPTR>(request.commit.file));
}

void finish(ObjectRequestPtr request, int status) {
    CommitContinuation then = request->commit.then;
    then(std::move(request), status);
}

void start_commit(ObjectRequestPtr request, OpenFile& file) {
    HandlerState& hs = *request->hs;
    ObjectRequest* raw = request.release();
    if (!hs.context || !file.handle || hs.context->fsync_async(file.handle, on_committed, raw) != 0)
        finish(adopt_object(raw), STATUS_NOT_STARTED);
}

void on_committed(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    OpenFile* file = commit_target(*request);
    if (status < 0 || file == nullptr) return finish(std::move(request), status < 0 ? status : 0);
    CommitWork& c = request->commit;
    c.rounds += 1;
    UnstableWrites& kept = file->unstable_writes;
    // Without the server's verifier nothing can be checked: the COMMIT is all there is.
    if (data == nullptr) {
        kept = UnstableWrites{};
        return finish(std::move(request), 0);
    }
    std::memcpy(c.verifier, static_cast<const NfsWriteResult*>(data)->verifier, sizeof c.verifier);
    const WriteVerifier now = verifier_of(c.verifier);
    const bool all_on_disk = std::all_of(kept.writes.begin(), kept.writes.end(),
                                         [&](const UnstableWrite& w) { return w.verifier == now; });
    if (all_on_disk) {
        kept = UnstableWrites{};
        return finish(std::move(request), 0);
    }
    if (c.rounds >= COMMIT_ROUNDS) {
        log_line(*request->hs, "!! commit %s: il server riparte di continuo, dati forse persi",
                 file->path.c_str());
        return finish(std::move(request), STATUS_IO);
    }
    log_line(*request->hs, "   %s: il server e' ripartito, %lu byte scritti di nuovo",
             file->path.c_str(), (unsigned long)kept.bytes);
    c.rewrite_at = 0;
    c.rewritten = 0;
    rewrite_next(std::move(request));
}

// The kept writes the last COMMIT did not vouch for, one call at a time in the order they were
// made (a later write over an earlier one stays the later), each in write-maximum pieces.
void rewrite_next(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    OpenFile* file = commit_target(*request);
    if (file == nullptr) return finish(std::move(request), 0);
    CommitWork& c = request->commit;
    const WriteVerifier now = verifier_of(c.verifier);
    std::vector<UnstableWrite>& writes = file->unstable_writes.writes;
    while (c.rewrite_at < writes.size() && writes[c.rewrite_at].verifier == now)
        ++c.rewrite_at;
    if (c.rewrite_at == writes.size()) return start_commit(std::move(request), *file);
    const UnstableWrite& w = writes[c.rewrite_at];
    ObjectRequest* raw = request.release();
    if (!hs.context || !file->handle ||
        hs.context->pwrite_async(file->handle, w.bytes.data() + c.rewritten,
                                 w.bytes.size() - c.rewritten, w.offset + c.rewritten, on_rewritten,
                                 raw) != 0)
        finish(adopt_object(raw), STATUS_NOT_STARTED);
}

void on_rewritten(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    OpenFile* file = commit_target(*request);
    if (status < 0 || file == nullptr) return finish(std::move(request), status < 0 ? status : 0);
    CommitWork& c = request->commit;
    UnstableWrite& w = file->unstable_writes.writes[c.rewrite_at];
    if (status == 0) return finish(std::move(request), STATUS_IO); // the server took nothing
    c.rewritten += uint64_t(status);
    if (c.rewritten < w.bytes.size()) return rewrite_next(std::move(request));
    // Answered now, by this boot of the server (or vouched for by nothing, and so kept for the
    // next round).
    if (data) w.verifier = verifier_of(static_cast<const NfsWriteResult*>(data)->verifier);
    c.rewrite_at += 1;
    c.rewritten = 0;
    rewrite_next(std::move(request));
}

} // namespace

bool keep_unstable_write(UnstableWrites& kept, uint64_t offset, const UBYTE* bytes, ULONG length,
                         const WriteVerifier& verifier) {
    try {
        kept.writes.push_back(UnstableWrite{
            offset, std::string(reinterpret_cast<const char*>(bytes), length), verifier});
    } catch (const std::bad_alloc&) {
        return false;
    }
    kept.bytes += length;
    return true;
}

uint64_t unstable_write_limit(const HandlerState& hs) {
    const uint64_t chunk =
        hs.context && hs.context->get_writemax() ? hs.context->get_writemax() : 65536;
    return 2 * uint64_t(std::max<LONG>(1, hs.config.par)) * chunk;
}

void commit_file(ObjectRequestPtr request, OpenFile& file, CommitContinuation then) {
    request->commit = CommitWork{};
    request->commit.file = &file;
    request->commit.then = then;
    start_commit(std::move(request), file);
}
