// The calls by handle of LibnfsContext: the library's RPC calls (LOOKUP, ACCESS, READ,
// READDIRPLUS, WRITE, COMMIT, SETATTR, and the namespace calls CREATE, MKDIR, SYMLINK, REMOVE,
// RMDIR, RENAME, LINK) on the context's own connection, their replies
// as the library decodes them, and the records of nfs_handles.h built from those as the library's
// path calls build theirs, so that a stat or a listing made by handle reads exactly as one made by
// path.

#include "net/errno_translation.h"
#include "net/libnfs_backend.h"
#include "net/libnfs_in_library.h"
#include "net/nfs_status.h"

#include <nfsc/libnfs-raw-nfs.h>
#include <nfsc/libnfs-raw.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unordered_set>

namespace {

// CANCELLED and TIMED_OUT are handed up directly as the callback's data. Being static arrays they
// need no allocation, so these completions work even when memory is short.
const char CANCELLED[] = "Command was cancelled";
const char TIMED_OUT[] = "Command timed out";
const char LISTING_LOOP[] =
    "NFS: the server repeats a position in a directory listing, the listing is abandoned";
constexpr uint32_t BLOCK_SIZE = 4096; // what the library reports as every object's block size
// The largest handle NFSv3 allows, in bytes. bytes_of() takes a longer one as no handle at all.
constexpr int NFS3_FHSIZE_MAX = 64;
// READDIRPLUS page sizes: the names' share and the whole reply's. A page the server refuses
// with NOENT is asked again at half the size, down to the smallest; see RawCall::on_page.
constexpr uint32_t LISTING_DIRCOUNT = 65536;
// start_page() divides this by LISTING_DIRCOUNT to get the ratio of the two sizes, here 4, and
// then divides by that ratio. It must therefore stay at least as large as LISTING_DIRCOUNT, or the
// ratio becomes 0.
constexpr uint32_t LISTING_MAXCOUNT = 262144;
// Reached from 262144 by five halvings: 131072, 65536, 32768, 16384, 8192. A page of this size is
// still asked for once, but its refusal is final.
constexpr uint32_t LISTING_MAXCOUNT_SMALLEST = 8192;

// Gives the file type in the form st_mode holds it. A type outside the protocol's list gives 0,
// which leaves the mode with its permission bits alone.
uint32_t type_bits(ftype3 type) {
    switch (type) {
    case NF3REG: return S_IFREG;
    case NF3DIR: return S_IFDIR;
    case NF3BLK: return S_IFBLK;
    case NF3CHR: return S_IFCHR;
    case NF3LNK: return S_IFLNK;
    case NF3SOCK: return S_IFSOCK;
    case NF3FIFO: return S_IFIFO;
    }
    return 0;
}

// As the library's stat fills its record.
nfs_stat_64 stat_from(const fattr3& a) {
    // Zeroed first, so that a field not filled below reads as 0 and not as stack contents.
    nfs_stat_64 st{};
    st.nfs_dev = a.fsid;
    st.nfs_ino = a.fileid;
    // NFSv3 sends the type apart from the mode, so the two are joined here: a regular file with
    // mode 0644 becomes 0100644.
    st.nfs_mode = a.mode | type_bits(a.type);
    st.nfs_nlink = a.nlink;
    st.nfs_uid = a.uid;
    st.nfs_gid = a.gid;
    st.nfs_rdev = makedev(a.rdev.specdata1, a.rdev.specdata2);
    st.nfs_size = a.size;
    st.nfs_blksize = BLOCK_SIZE;
    // Counts 512-byte blocks, rounded up, from the space used and not from the size: 0 bytes used
    // give 0 blocks, 1 byte gives 1, and 4096 bytes give 8.
    st.nfs_blocks = (a.used + 512 - 1) / 512;
    st.nfs_atime = a.atime.seconds;
    st.nfs_mtime = a.mtime.seconds;
    st.nfs_ctime = a.ctime.seconds;
    st.nfs_atime_nsec = a.atime.nseconds;
    st.nfs_mtime_nsec = a.mtime.nseconds;
    st.nfs_ctime_nsec = a.ctime.nseconds;
    st.nfs_used = a.used;
    return st;
}

// As the library's listing fills an entry.
void entry_from(const fattr3& a, nfsdirent& e) {
    // This is the protocol's own type number (ftype3), while mode below carries the same fact as
    // S_IF bits. The name, the inode and the handle are not set here; on_page() does that, since
    // they come outside the attributes.
    e.type = a.type;
    e.mode = a.mode | type_bits(a.type);
    e.size = a.size;
    e.atime.tv_sec = a.atime.seconds;
    // The timeval holds microseconds and drops the rest: 1999 ns become 1 µs. The full figure is
    // kept in the _nsec fields below.
    e.atime.tv_usec = a.atime.nseconds / 1000;
    e.mtime.tv_sec = a.mtime.seconds;
    e.mtime.tv_usec = a.mtime.nseconds / 1000;
    e.ctime.tv_sec = a.ctime.seconds;
    e.ctime.tv_usec = a.ctime.nseconds / 1000;
    e.uid = a.uid;
    e.gid = a.gid;
    e.nlink = a.nlink;
    e.dev = a.fsid;
    e.rdev = makedev(a.rdev.specdata1, a.rdev.specdata2);
    e.blksize = BLOCK_SIZE;
    e.blocks = (a.used + 512 - 1) / 512;
    e.used = a.used;
    e.atime_nsec = a.atime.nseconds;
    e.mtime_nsec = a.mtime.nseconds;
    e.ctime_nsec = a.ctime.nseconds;
}

// Lends the string's bytes to the library's struct without copying them. The string must outlive
// the start call that encodes the arguments, and the const_cast holds only as long as nobody
// writes through the result.
nfs_fh3 wire_fh(const std::string& fh) {
    nfs_fh3 out{};
    out.data.data_len = static_cast<u_int>(fh.size());
    out.data.data_val = const_cast<char*>(fh.data());
    return out;
}

// Copies a handle out of the library's reply, which is needed because callers keep handles beyond
// the callback. A null, empty or overlong handle gives the empty string, which the rest of this
// code takes as "no handle".
std::string bytes_of(const nfs_fh3& fh) {
    if (fh.data.data_val == nullptr || fh.data.data_len == 0 || fh.data.data_len > NFS3_FHSIZE_MAX)
        return std::string();
    return std::string(fh.data.data_val, fh.data.data_len);
}

// Either half of the server's before-and-after data may be absent, and the has_ flags tell which
// came. A caller has to look at the flag before it uses the record beside it.
NfsWcc wcc_from(const wcc_data& wcc) {
    NfsWcc out;
    if (wcc.before.attributes_follow) {
        // The protocol sends only size, mtime and ctime for the state before the change, so
        // nothing else in `before` is filled from the reply and stat_from() cannot be used.
        const wcc_attr& b = wcc.before.pre_op_attr_u.attributes;
        out.has_before = true;
        out.before.nfs_size = b.size;
        out.before.nfs_mtime = b.mtime.seconds;
        out.before.nfs_mtime_nsec = b.mtime.nseconds;
        out.before.nfs_ctime = b.ctime.seconds;
        out.before.nfs_ctime_nsec = b.ctime.nseconds;
    }
    if (wcc.after.attributes_follow) {
        out.has_after = true;
        out.after = stat_from(wcc.after.post_op_attr_u.attributes);
    }
    return out;
}

// The server may leave out the handle, the attributes or both after a change that worked. Missing
// parts leave the result as it was, and the call still completes with 0, unlike a LOOKUP, which
// fails without them.
void take_object(NfsChangeResult& result, const post_op_fh3& fh, const post_op_attr& attrs) {
    if (fh.handle_follows) result.fh = bytes_of(fh.post_op_fh3_u.handle);
    if (attrs.attributes_follow) {
        result.has_attrs = true;
        result.attrs = stat_from(attrs.post_op_attr_u.attributes);
    }
}

// Starts from all zeros, in which every set_it says "leave unchanged", so only the groups the
// caller chose reach the server. The size is never set here; create_fh_async() adds it itself.
sattr3 wire_sattr(const NfsSetAttributes& a) {
    sattr3 out{};
    if (a.set_mode) {
        out.mode.set_it = 1;
        out.mode.set_mode3_u.mode = a.mode;
    }
    // Owner and group travel together: a caller that wants to change one has to supply the present
    // value of the other.
    if (a.set_owner) {
        out.uid.set_it = 1;
        out.uid.set_uid3_u.uid = a.uid;
        out.gid.set_it = 1;
        out.gid.set_gid3_u.gid = a.gid;
    }
    if (a.set_times) {
        // Sends the times given by the caller; the protocol's other setting would have the server
        // use its own clock. Seconds and nanoseconds are 32 bits wide on the wire, hence the
        // casts.
        out.atime.set_it = SET_TO_CLIENT_TIME;
        out.atime.set_atime_u.atime.seconds = uint32_t(a.atime.tv_sec);
        out.atime.set_atime_u.atime.nseconds = uint32_t(a.atime.tv_nsec);
        out.mtime.set_it = SET_TO_CLIENT_TIME;
        out.mtime.set_mtime_u.mtime.seconds = uint32_t(a.mtime.tv_sec);
        out.mtime.set_mtime_u.mtime.nseconds = uint32_t(a.mtime.tv_nsec);
    }
    return out;
}

// Borrows both the handle's bytes and the name, under the same lifetime rule as wire_fh().
diropargs3 wire_dirop(const std::string& dir_fh, const char* name) {
    diropargs3 out{};
    out.dir = wire_fh(dir_fh);
    out.name = const_cast<char*>(name);
    return out;
}

} // namespace

// One handle call on its way through the library's RPC layer.
struct RawCall {
    // The kind selects how on_reply() casts the reply, so it must match the RPC that was started.
    // SETATTR and CHANGE_ATTRS are the same RPC with different results: the first hands up a bare
    // nfs_stat_64 or null, the second an NfsChangeResult.
    enum Kind {
        LOOKUP,
        ACCESS,
        READ,
        READDIRPLUS,
        WRITE,
        COMMIT,
        SETATTR,
        CREATE,
        MKDIR,
        SYMLINK,
        REMOVE,
        RMDIR,
        RENAME,
        LINK,
        CHANGE_ATTRS
    };
    LibnfsContext* context;
    Kind kind;
    NfsCallback cb;
    void* private_data;
    std::string fh; // the handle the call is on
    std::string name;
    // The caller's memory for a READ. It has to stay valid until the callback, because the data is
    // copied into it when the reply arrives.
    void* buffer = nullptr;
    // For READ and WRITE, the size actually asked for after the cut to the maximum. The reply is
    // checked against it.
    uint64_t count = 0;
    // A listing, page by page.
    NfsHandleListing listing;
    // Where the next page starts: 0 for the beginning, afterwards the cookie of the last entry
    // received.
    uint64_t cookie = 0;
    // Only ever shrinks during one listing; a page that succeeds does not raise it again.
    uint32_t maxcount = LISTING_MAXCOUNT;
    // Belongs to the cookie: zeros with the first request, then what the server sent with the
    // latest page. The server uses it to tell whether the cookie still holds.
    char verifier[NFS3_COOKIEVERFSIZE] = {};
    // Every position seen so far in this listing, over all its pages, to notice one that repeats.
    std::unordered_set<uint64_t> cookies;
    // Holds an error text built at run time. It lives in the record because the callback gets a
    // bare pointer to it.
    std::string text;

    RawCall(LibnfsContext* owner, Kind what, NfsCallback callback, void* data)
        : context(owner), kind(what), cb(callback), private_data(data) {}

    // Hands the completion up and frees the record.
    void complete(int status, void* data) {
        // Ownership is taken before the callback, so the record is freed on the way out however cb
        // ends. It must not go earlier, since data may point into the record (text, listing).
        // Neither data nor the record exists after this returns: callers must not touch the call
        // again, and the callback must copy whatever it wants to keep.
        std::unique_ptr<RawCall> owned(this);
        ObservedSends caller_sends(nullptr);
        cb(status, context, data, private_data);
    }
    // The server's refusal, told as the library tells it; `object` names what was asked for.
    void fail_nfs(const char* what, int nfs_status, const char* object = "") {
        char line[400];
        // A LOOKUP of a.txt that is not there gives "NFS: LOOKUP of a.txt failed with
        // NFS3ERR_NOENT(-2)". Without an object the " of " goes too. A text too long for the
        // buffer is cut, not overrun.
        std::snprintf(line, sizeof line, "NFS: %s%s%s failed with %s(%d)", what,
                      object[0] ? " of " : "", object, nfsstat3_to_str(nfs_status),
                      nfsstat3_to_errno(nfs_status));
        // The copy can run out of memory, and an exception must not pass through the C library
        // that called us. The text then stays empty, and the call still completes with its proper
        // status.
        try {
            text = line;
        } catch (...) {
        }
        // Two translations in a row: the NFS status to the library's negative Linux errno, then
        // that to the BSD number callers expect.
        complete(bsd_status_from_linux(nfsstat3_to_errno(nfs_status)),
                 const_cast<char*>(text.c_str()));
    }
    int start_page();
    void on_page(READDIRPLUS3res& res);
    static void on_reply(rpc_context* rpc, int status, void* data, void* self);
};

// Decides who owns the record. Any nonzero return means it has been deleted here and no callback
// will come; 0 means it now belongs to the RPC layer and complete() will free it. Callers must not
// use `call` afterwards in either case. A null call stands for a failed allocation, so callers
// need not check for it themselves.
template <typename Start> int LibnfsContext::start_raw(RawCall* call, Start&& start) {
    own_error_ = nullptr;
    if (call == nullptr) {
        own_error_ = "out of memory";
        return -1;
    }
    // Set by on_reply() while the library fails the calls of a lost connection. A callback that
    // reacts by starting another call is refused here instead of adding to the connection being
    // taken down.
    if (connection_failing_) {
        own_error_ = CONNECTION_FAILING;
        delete call;
        return -1;
    }
    int started;
    {
        InLibrary in(*this);
        started = start(nfs_get_rpc_context(nfs_), &RawCall::on_reply, call);
    }
    if (started != 0) {
        own_error_ = "NFS: the RPC call could not be queued";
        // Right only because a start that reports failure has not run on_reply() for this record;
        // otherwise complete() would have freed it already.
        delete call;
    }
    return started;
}

// Single entry point for the replies of all kinds. Each path ends in exactly one complete(),
// directly or through fail_nfs(), except a listing that goes on to another page. As complete()
// frees the record, each case returns at once.
void RawCall::on_reply(rpc_context* rpc, int status, void* data, void* self) {
    auto* call = static_cast<RawCall*>(self);
    // As for the path calls (libnfs_backend.cpp): nothing starts while the library fails a
    // lost connection's calls.
    if (status == RPC_STATUS_ERROR && call->context->servicing_)
        call->context->connection_failing_ = true;
    // The library cancels what is outstanding when it is destroyed, so this is how calls end that
    // outlive their context.
    if (status == RPC_STATUS_CANCEL)
        return call->complete(STATUS_INTERRUPTED, const_cast<char*>(CANCELLED));
    if (status == RPC_STATUS_TIMEOUT)
        return call->complete(STATUS_INTERRUPTED, const_cast<char*>(TIMED_OUT));
    // A success without decoded data is treated as a failure too, so the casts below never see a
    // null pointer.
    if (status != RPC_STATUS_SUCCESS || data == nullptr) {
        // Taken into the record, because the library's text belongs to the connection and may
        // change with calls the callback makes.
        const char* why = rpc_get_error(rpc);
        try {
            call->text = why ? why : "NFS: RPC error";
        } catch (...) {
        }
        return call->complete(STATUS_FAULT, const_cast<char*>(call->text.c_str()));
    }
    switch (call->kind) {
    case LOOKUP: {
        auto& res = *static_cast<LOOKUP3res*>(data);
        if (res.status != NFS3_OK) {
            return call->fail_nfs("LOOKUP", res.status, call->name.c_str());
        }
        // A local is enough here and in the cases below: the callback runs inside complete(),
        // before this goes out of scope.
        NfsLookupResult found;
        found.fh = bytes_of(res.LOOKUP3res_u.resok.object);
        const post_op_attr& attrs = res.LOOKUP3res_u.resok.obj_attributes;
        if (found.fh.empty() || !attrs.attributes_follow) {
            // Without the object's attributes the record cannot be made; the caller goes by path.
            call->text = "NFS: LOOKUP answered without the object's handle or attributes";
            return call->complete(STATUS_INCOMPLETE, const_cast<char*>(call->text.c_str()));
        }
        found.attrs = stat_from(attrs.post_op_attr_u.attributes);
        return call->complete(0, &found);
    }
    case ACCESS: {
        auto& res = *static_cast<ACCESS3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("ACCESS", res.status);
        NfsAccessResult result;
        // The rights the server grants out of those asked for. A refusal of rights is therefore a
        // successful call with fewer bits, not an error.
        result.granted = res.ACCESS3res_u.resok.access;
        const post_op_attr& attrs = res.ACCESS3res_u.resok.obj_attributes;
        if (!attrs.attributes_follow) {
            call->text = "NFS: ACCESS answered without the object's attributes";
            return call->complete(STATUS_INCOMPLETE, const_cast<char*>(call->text.c_str()));
        }
        result.attrs = stat_from(attrs.post_op_attr_u.attributes);
        return call->complete(0, &result);
    }
    case READ: {
        auto& res = *static_cast<READ3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("READ", res.status);
        const auto& got = res.READ3res_u.resok.data;
        // The data still lies in the library's buffer and is copied now. With 4096 asked, a reply
        // of 1000 bytes gives 1000, while one of 5000 gives the -EFAULT status, copies nothing and
        // hands up null.
        int result = copy_read_result(static_cast<int>(got.data_len), got.data_val, call->buffer,
                                      call->count);
        return call->complete(result, result >= 0 ? call->buffer : nullptr);
    }
    case READDIRPLUS: return call->on_page(*static_cast<READDIRPLUS3res*>(data));
    case WRITE: {
        auto& res = *static_cast<WRITE3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("WRITE", res.status);
        const WRITE3resok& ok = res.WRITE3res_u.resok;
        NfsWriteResult result;
        result.count = ok.count;
        // DATA_SYNC and FILE_SYNC both count as stable. Only UNSTABLE data still needs a COMMIT
        // before the server promises to keep it.
        result.stable = ok.committed != UNSTABLE;
        // The server changes its verifier when it may have lost unstable data, for instance by a
        // restart. Comparing the one from WRITE with the one from COMMIT shows whether the data
        // has to be written again.
        std::memcpy(result.verifier, ok.verf, sizeof result.verifier);
        result.file = wcc_from(ok.file_wcc);
        // More than was asked is a broken reply, as for a READ.
        if (result.count > call->count) return call->complete(STATUS_FAULT, nullptr);
        // May be less than was asked: a server can write only part, and the caller has to send the
        // rest.
        return call->complete(static_cast<int>(result.count), &result);
    }
    case COMMIT: {
        auto& res = *static_cast<COMMIT3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("COMMIT", res.status);
        NfsWriteResult result;
        // Only stable and the verifier are filled from a COMMIT; its reply carries no count, and
        // the directory or file attributes in it are not passed on.
        result.stable = true;
        std::memcpy(result.verifier, res.COMMIT3res_u.resok.verf, sizeof result.verifier);
        return call->complete(0, &result);
    }
    case SETATTR: {
        auto& res = *static_cast<SETATTR3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("SETATTR", res.status);
        const post_op_attr& after = res.SETATTR3res_u.resok.obj_wcc.after;
        // The change was made even if the server sends no attributes, so this is a success with
        // null data, which the callback has to expect.
        if (!after.attributes_follow) return call->complete(0, nullptr);
        nfs_stat_64 attrs = stat_from(after.post_op_attr_u.attributes);
        return call->complete(0, &attrs);
    }
    case CREATE: {
        auto& res = *static_cast<CREATE3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("CREATE", res.status, call->name.c_str());
        const CREATE3resok& ok = res.CREATE3res_u.resok;
        // A success does not promise a handle or attributes, here or for MKDIR and SYMLINK: the
        // callback has to look at fh and has_attrs.
        NfsChangeResult result;
        result.dir = wcc_from(ok.dir_wcc);
        take_object(result, ok.obj, ok.obj_attributes);
        return call->complete(0, &result);
    }
    case MKDIR: {
        auto& res = *static_cast<MKDIR3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("MKDIR", res.status, call->name.c_str());
        const MKDIR3resok& ok = res.MKDIR3res_u.resok;
        NfsChangeResult result;
        result.dir = wcc_from(ok.dir_wcc);
        take_object(result, ok.obj, ok.obj_attributes);
        return call->complete(0, &result);
    }
    case SYMLINK: {
        auto& res = *static_cast<SYMLINK3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("SYMLINK", res.status, call->name.c_str());
        const SYMLINK3resok& ok = res.SYMLINK3res_u.resok;
        NfsChangeResult result;
        result.dir = wcc_from(ok.dir_wcc);
        take_object(result, ok.obj, ok.obj_attributes);
        return call->complete(0, &result);
    }
    case REMOVE: {
        auto& res = *static_cast<REMOVE3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("REMOVE", res.status, call->name.c_str());
        NfsChangeResult result;
        result.dir = wcc_from(res.REMOVE3res_u.resok.dir_wcc);
        return call->complete(0, &result);
    }
    case RMDIR: {
        auto& res = *static_cast<RMDIR3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("RMDIR", res.status, call->name.c_str());
        NfsChangeResult result;
        result.dir = wcc_from(res.RMDIR3res_u.resok.dir_wcc);
        return call->complete(0, &result);
    }
    case RENAME: {
        auto& res = *static_cast<RENAME3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("RENAME", res.status, call->name.c_str());
        NfsChangeResult result;
        // A rename changes two directories: dir is the one the name left and to_dir the one it
        // entered, each with its own before-and-after data.
        result.dir = wcc_from(res.RENAME3res_u.resok.fromdir_wcc);
        result.to_dir = wcc_from(res.RENAME3res_u.resok.todir_wcc);
        return call->complete(0, &result);
    }
    case LINK: {
        auto& res = *static_cast<LINK3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("LINK", res.status, call->name.c_str());
        NfsChangeResult result;
        result.dir = wcc_from(res.LINK3res_u.resok.linkdir_wcc);
        // The reply to LINK has no handle, as the caller already holds the file's. An empty
        // post_op_fh3 makes take_object() pass over that part.
        take_object(result, post_op_fh3{}, res.LINK3res_u.resok.file_attributes);
        return call->complete(0, &result);
    }
    case CHANGE_ATTRS: {
        auto& res = *static_cast<SETATTR3res*>(data);
        if (res.status != NFS3_OK) return call->fail_nfs("SETATTR", res.status);
        NfsChangeResult result;
        take_object(result, post_op_fh3{}, res.SETATTR3res_u.resok.obj_wcc.after);
        return call->complete(0, &result);
    }
    }
}

// Sends the request for one page, for the first from readdirplus_async() and for later ones from
// on_page(). It uses the record's own copy of the handle, since by then the caller's string may be
// gone. On failure the record is left to the caller of this function.
int RawCall::start_page() {
    READDIRPLUS3args args{};
    args.dir = wire_fh(fh);
    args.cookie = cookie;
    std::memcpy(args.cookieverf, verifier, sizeof verifier);
    args.maxcount = maxcount;
    // Keeps the names' share at a quarter of the whole at each size: 262144 goes with 65536, and
    // 8192 with 2048.
    args.dircount = maxcount / (LISTING_MAXCOUNT / LISTING_DIRCOUNT);
    return rpc_nfs3_readdirplus_async(nfs_get_rpc_context(context->nfs_), &RawCall::on_reply, &args,
                                      this);
}

// Gathers the entries of one page and either asks for the next or completes. The caller gets one
// callback for the whole listing, and an error on a later page drops the entries already gathered.
void RawCall::on_page(READDIRPLUS3res& res) {
    // A server that reads the names first and their attributes after refuses the whole page with
    // NOENT when one of its entries is deleted in between (another client cleaning the
    // directory). The page is asked again, smaller each time, so that it spans less of the
    // deleting; the listing goes on at that size. The smallest page refused goes up: the
    // directory itself may be gone, or the position was an entry that went.
    if (res.status == NFS3ERR_NOENT && maxcount > LISTING_MAXCOUNT_SMALLEST) {
        // Cookie and verifier are unchanged, so the same page is asked again, and as a refused
        // page brings no entries, none are counted twice. Should the request not go out, control
        // falls through and the NOENT is reported.
        maxcount /= 2;
        if (start_page() == 0) return;
    }
    if (res.status != NFS3_OK) return fail_nfs("READDIRPLUS", res.status);
    READDIRPLUS3resok& ok = res.READDIRPLUS3res_u.resok;
    // Covers the allocations for the cookies, names, handles and entries; running out of memory
    // must end the listing with a status, not an exception thrown through the library.
    try {
        for (const entryplus3* at = ok.reply.entries; at;) {
            // The library's decoder places the entries at any address: each is read from a copy.
            entryplus3 copy;
            std::memcpy(&copy, at, sizeof copy);
            const entryplus3* e = &copy;
            at = copy.nextentry;
            // A server whose positions repeat would be asked for ever.
            if (!cookies.insert(e->cookie).second) {
                // The set spans all pages, so positions 1, 2, 3 followed by a page that begins
                // with 2 end here. Not asking for another page is enough to stop, and the
                // connection stays in use.
                text = LISTING_LOOP;
                return complete(STATUS_IO, const_cast<char*>(text.c_str()));
            }
            NfsHandleEntry entry;
            entry.name = e->name ? e->name : "";
            // The file number is part of the entry itself, so it is there even when the attributes
            // are not. An entry without attributes has only name and inode to rely on, and one
            // such entry sets attributes_missing for the whole listing.
            entry.attrs.inode = e->fileid;
            if (e->name_attributes.attributes_follow)
                entry_from(e->name_attributes.post_op_attr_u.attributes, entry.attrs);
            else
                listing.attributes_missing = true;
            if (e->name_handle.handle_follows)
                entry.fh = bytes_of(e->name_handle.post_op_fh3_u.handle);
            listing.entries.push_back(std::move(entry));
            // Moves on with each entry, so after the loop it stands at the last one, where the
            // next page begins.
            cookie = e->cookie;
        }
    } catch (...) {
        return complete(STATUS_NO_MEMORY, const_cast<char*>("out of memory"));
    }
    if (ok.reply.eof) return complete(0, &listing);
    // Must be stored before start_page(), which sends it along with the new cookie. If the request
    // cannot be queued, the failure goes through the callback: the listing was reported as started
    // long ago, so no return value is left to carry it.
    std::memcpy(verifier, ok.cookieverf, sizeof verifier);
    // Inside the library's own service: the next page is sent as every call is.
    if (start_page() != 0)
        complete(STATUS_NOT_STARTED,
                 const_cast<char*>("NFS: the next listing page could not be queued"));
}

namespace {
// A call's record with the name it acts on, for the refusal's text.
RawCall* named_call(LibnfsContext* context, RawCall::Kind kind, const char* name, NfsCallback cb,
                    void* private_data) {
    // Declared outside the try so that the handler can free the record when copying the name is
    // what failed; if the allocation itself failed, this is still null and the delete does
    // nothing. The name is copied because the refusal arrives after the caller's pointer may be
    // gone.
    RawCall* call = nullptr;
    try {
        call = new RawCall(context, kind, cb, private_data);
        call->name = name;
    } catch (...) {
        delete call;
        call = nullptr;
    }
    return call;
}
} // namespace

int LibnfsContext::lookup_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                                void* private_data) {
    // The lambda captures the caller's arguments by reference. That holds because start_raw() runs
    // it before returning and nothing keeps it.
    return start_raw(named_call(this, RawCall::LOOKUP, name, cb, private_data),
                     [&](rpc_context* rpc, rpc_cb done, void* record) {
                         LOOKUP3args args{};
                         args.what = wire_dirop(dir_fh, name);
                         return rpc_nfs3_lookup_async(rpc, done, &args, record);
                     });
}

int LibnfsContext::access_async(const std::string& fh, uint32_t rights, NfsCallback cb,
                                void* private_data) {
    auto* call = new (std::nothrow) RawCall(this, RawCall::ACCESS, cb, private_data);
    return start_raw(call, [&](rpc_context* rpc, rpc_cb done, void* record) {
        ACCESS3args args{};
        args.object = wire_fh(fh);
        args.access = rights;
        return rpc_nfs3_access_async(rpc, done, &args, record);
    });
}

int LibnfsContext::read_fh_async(const std::string& fh, void* buffer, uint64_t count,
                                 uint64_t offset, NfsCallback cb, void* private_data) {
    // Cut before both uses, so that the request and the check of the reply work with the same
    // number. The caller learns of the cut only from a shorter count and has to ask for the rest.
    count = cut_to(count, get_readmax());
    auto* call = new (std::nothrow) RawCall(this, RawCall::READ, cb, private_data);
    if (call) {
        call->buffer = buffer;
        call->count = count;
    }
    return start_raw(call, [&](rpc_context* rpc, rpc_cb done, void* record) {
        READ3args args{};
        args.file = wire_fh(fh);
        args.offset = offset;
        args.count = static_cast<count3>(count);
        return rpc_nfs3_read_async(rpc, done, &args, record);
    });
}

int LibnfsContext::readdirplus_async(const std::string& dir_fh, NfsCallback cb,
                                     void* private_data) {
    RawCall* call = nullptr;
    try {
        call = new RawCall(this, RawCall::READDIRPLUS, cb, private_data);
        call->fh = dir_fh;
    } catch (...) {
        delete call;
        call = nullptr;
    }
    // The callback and the context are ignored because start_page() supplies both itself, exactly
    // as it does for the later pages.
    return start_raw(call, [&](rpc_context*, rpc_cb, void* record) {
        return static_cast<RawCall*>(record)->start_page();
    });
}

int LibnfsContext::write_fh_async(const std::string& fh, const void* buffer, uint64_t count,
                                  uint64_t offset, bool stable, NfsCallback cb,
                                  void* private_data) {
    count = cut_to(count, get_writemax());
    auto* call = new (std::nothrow) RawCall(this, RawCall::WRITE, cb, private_data);
    // Kept so that a reply claiming more bytes than were sent can be refused in on_reply().
    if (call) call->count = count;
    return start_raw(call, [&](rpc_context* rpc, rpc_cb done, void* record) {
        WRITE3args args{};
        args.file = wire_fh(fh);
        args.offset = offset;
        args.count = static_cast<count3>(count);
        // FILE_SYNC makes the server store data and attributes before it answers. UNSTABLE lets it
        // answer sooner and leaves the caller to follow with commit_fh_async().
        args.stable = stable ? FILE_SYNC : UNSTABLE;
        args.data.data_len = static_cast<u_int>(count);
        args.data.data_val = static_cast<char*>(const_cast<void*>(buffer));
        return rpc_nfs3_write_async(rpc, done, &args, record);
    });
}

int LibnfsContext::commit_fh_async(const std::string& fh, NfsCallback cb, void* private_data) {
    auto* call = new (std::nothrow) RawCall(this, RawCall::COMMIT, cb, private_data);
    return start_raw(call, [&](rpc_context* rpc, rpc_cb done, void* record) {
        // Offset and count stay 0, which in NFSv3 means everything from the start to the end of
        // the file.
        COMMIT3args args{};
        args.file = wire_fh(fh);
        return rpc_nfs3_commit_async(rpc, done, &args, record);
    });
}

int LibnfsContext::truncate_fh_async(const std::string& fh, uint64_t size, NfsCallback cb,
                                     void* private_data) {
    auto* call = new (std::nothrow) RawCall(this, RawCall::SETATTR, cb, private_data);
    return start_raw(call, [&](rpc_context* rpc, rpc_cb done, void* record) {
        SETATTR3args args{};
        args.object = wire_fh(fh);
        // Only the size is marked as set, so mode, owner and times are not asked to change. A size
        // above the present one extends the file.
        args.new_attributes.size.set_it = 1;
        args.new_attributes.size.set_size3_u.size = size;
        return rpc_nfs3_setattr_async(rpc, done, &args, record);
    });
}

int LibnfsContext::create_fh_async(const std::string& dir_fh, const char* name,
                                   const NfsSetAttributes& attrs, NfsCallback cb,
                                   void* private_data) {
    return start_raw(named_call(this, RawCall::CREATE, name, cb, private_data),
                     [&](rpc_context* rpc, rpc_cb done, void* record) {
                         CREATE3args args{};
                         args.where = wire_dirop(dir_fh, name);
                         // GUARDED makes the server refuse with an "exists" error if the name is
                         // already there, so an existing file is never truncated by the size of 0
                         // set below.
                         args.how.mode = GUARDED;
                         args.how.createhow3_u.g_obj_attributes = wire_sattr(attrs);
                         // A reference into the arguments, so the size is added to what
                         // wire_sattr() has just written there.
                         sattr3& made = args.how.createhow3_u.g_obj_attributes;
                         made.size.set_it = 1;
                         made.size.set_size3_u.size = 0;
                         return rpc_nfs3_create_async(rpc, done, &args, record);
                     });
}

int LibnfsContext::mkdir_fh_async(const std::string& dir_fh, const char* name, uint32_t mode,
                                  NfsCallback cb, void* private_data) {
    return start_raw(named_call(this, RawCall::MKDIR, name, cb, private_data),
                     [&](rpc_context* rpc, rpc_cb done, void* record) {
                         MKDIR3args args{};
                         args.where = wire_dirop(dir_fh, name);
                         args.attributes.mode.set_it = 1;
                         args.attributes.mode.set_mode3_u.mode = mode;
                         return rpc_nfs3_mkdir_async(rpc, done, &args, record);
                     });
}

int LibnfsContext::symlink_fh_async(const std::string& dir_fh, const char* name, const char* target,
                                    NfsCallback cb, void* private_data) {
    return start_raw(named_call(this, RawCall::SYMLINK, name, cb, private_data),
                     [&](rpc_context* rpc, rpc_cb done, void* record) {
                         SYMLINK3args args{};
                         args.where = wire_dirop(dir_fh, name);
                         // The link's own attributes stay zero, that is unset, and the server
                         // picks them.
                         args.symlink.symlink_data = const_cast<char*>(target);
                         return rpc_nfs3_symlink_async(rpc, done, &args, record);
                     });
}

int LibnfsContext::remove_fh_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                                   void* private_data) {
    return start_raw(named_call(this, RawCall::REMOVE, name, cb, private_data),
                     [&](rpc_context* rpc, rpc_cb done, void* record) {
                         REMOVE3args args{};
                         args.object = wire_dirop(dir_fh, name);
                         return rpc_nfs3_remove_async(rpc, done, &args, record);
                     });
}

int LibnfsContext::rmdir_fh_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                                  void* private_data) {
    return start_raw(named_call(this, RawCall::RMDIR, name, cb, private_data),
                     [&](rpc_context* rpc, rpc_cb done, void* record) {
                         RMDIR3args args{};
                         args.object = wire_dirop(dir_fh, name);
                         return rpc_nfs3_rmdir_async(rpc, done, &args, record);
                     });
}

int LibnfsContext::rename_fh_async(const std::string& from_dir_fh, const char* from_name,
                                   const std::string& to_dir_fh, const char* to_name,
                                   NfsCallback cb, void* private_data) {
    // Only the old name is kept for the error text, even when the refusal concerns the new one.
    return start_raw(named_call(this, RawCall::RENAME, from_name, cb, private_data),
                     [&](rpc_context* rpc, rpc_cb done, void* record) {
                         RENAME3args args{};
                         args.from = wire_dirop(from_dir_fh, from_name);
                         args.to = wire_dirop(to_dir_fh, to_name);
                         return rpc_nfs3_rename_async(rpc, done, &args, record);
                     });
}

int LibnfsContext::link_fh_async(const std::string& fh, const std::string& dir_fh, const char* name,
                                 NfsCallback cb, void* private_data) {
    return start_raw(named_call(this, RawCall::LINK, name, cb, private_data),
                     [&](rpc_context* rpc, rpc_cb done, void* record) {
                         LINK3args args{};
                         args.file = wire_fh(fh);
                         args.link = wire_dirop(dir_fh, name);
                         return rpc_nfs3_link_async(rpc, done, &args, record);
                     });
}

int LibnfsContext::setattr_fh_async(const std::string& fh, const NfsSetAttributes& attrs,
                                    NfsCallback cb, void* private_data) {
    // No name is at hand for this call, so a refusal's text says just SETATTR. The same goes for
    // the other calls made on a bare handle.
    auto* call = new (std::nothrow) RawCall(this, RawCall::CHANGE_ATTRS, cb, private_data);
    return start_raw(call, [&](rpc_context* rpc, rpc_cb done, void* record) {
        SETATTR3args args{};
        args.object = wire_fh(fh);
        args.new_attributes = wire_sattr(attrs);
        return rpc_nfs3_setattr_async(rpc, done, &args, record);
    });
}

namespace {
struct RootFetch {
    NfsCallback cb;
    void* private_data;
};
// Takes the result of a close nobody waits for.
void discard(int, NfsContext*, void*, void*) {}
} // namespace

// The library keeps the root's handle to itself; an open of the root gives it, and the close
// of a file opened for reading needs no call.
int LibnfsContext::root_fh_async(NfsCallback cb, void* private_data) {
    auto* fetch = new (std::nothrow) RootFetch{cb, private_data};
    if (fetch == nullptr) return -1;
    int started = open2_async(
        "/", O_RDONLY, 0,
        [](int status, NfsContext* context, void* data, void* record) {
            // Frees the caller's details on every way out, after its callback has run.
            std::unique_ptr<RootFetch> fetch(static_cast<RootFetch*>(record));
            if (status < 0) return fetch->cb(status, context, data, fetch->private_data);
            auto* file = static_cast<NfsFile*>(data);
            // Has to come before the close, which gives up the file; the handle is a copy and
            // stays usable.
            std::string fh = context->get_fh(file);
            context->close_async(file, discard, nullptr);
            if (fh.empty())
                return fetch->cb(STATUS_IO, context,
                                 const_cast<char*>("NFS: the root's handle is unreadable"),
                                 fetch->private_data);
            // The string is local to this lambda, so the callback must copy it to keep it.
            fetch->cb(0, context, &fh, fetch->private_data);
        },
        fetch);
    // A nonzero return means the lambda was not and will not be called, so the record is still
    // ours. After a 0 it must not be touched, as the lambda frees it.
    if (started != 0) delete fetch;
    return started;
}
