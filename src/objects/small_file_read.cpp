#include "objects/small_file_read.h"

#include "net/nfs_status.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

struct SmallFileRead {
    ObjectRequest* request = nullptr;
    std::string path;
    bool opened_again = false; // after a first read that found the handle stale
    NfsFile* file = nullptr;
    std::size_t limit = 0;
    SmallFileDone done = nullptr;
    SmallFileResult result;
    std::size_t asked_at = 0; // the read in flight: where it lands and how much it asked for
    std::size_t asked = 0;
};

using ReadPtr = std::unique_ptr<SmallFileRead>;

void small_read_on_open(int status, NfsContext*, void* data, void* private_data);
void small_read_on_data(int status, NfsContext*, void* data, void* private_data);
void read_more(ReadPtr read);
void open_again(ReadPtr read);
void finish(ReadPtr read, int status);

void small_read_on_open(int status, NfsContext*, void* data, void* private_data) {
    ReadPtr read(static_cast<SmallFileRead*>(private_data));
    if (status < 0) return finish(std::move(read), status);
    read->file = static_cast<NfsFile*>(data);
    read_more(std::move(read));
}

void read_more(ReadPtr read) {
    HandlerState& hs = *read->request->hs;
    std::vector<UBYTE>& buffer = read->result.data;
    const std::size_t got = buffer.size();
    const bool first = got == 0;
    if (got >= read->limit) return finish(std::move(read), 0);
    // A connection that went, or a read call that cannot start, is the connection's failure,
    // not the file's: a write-back must not take it for an unreadable file.
    if (!meta_connection_usable(hs)) return finish(std::move(read), first ? STATUS_NOT_STARTED : 0);
    const std::size_t ask =
        static_cast<std::size_t>(std::min<uint64_t>(read->limit - got, hs.context->get_readmax()));
    // The buffer grows by what each read asks for, so that a database far below the limit
    // does not take the limit's memory.
    try {
        buffer.resize(got + ask);
    } catch (const std::bad_alloc&) {
        buffer.resize(got);
        return finish(std::move(read), first ? STATUS_IO : 0);
    }
    read->asked_at = got;
    read->asked = ask;
    NfsFile* file = read->file;
    SmallFileRead* raw = read.release();
    if (hs.context->pread_async(file, buffer.data() + got, ask, got, small_read_on_data, raw) !=
        0) {
        ReadPtr back(raw);
        back->result.data.resize(got);
        finish(std::move(back), first ? STATUS_NOT_STARTED : 0);
    }
}

void small_read_on_data(int status, NfsContext*, void*, void* private_data) {
    ReadPtr read(static_cast<SmallFileRead*>(private_data));
    // Opened by a handle the cache still trusted, the file was replaced meanwhile (an emulator
    // writes a sidecar anew and renames it over the old one): what the name holds now is what
    // is wanted, once more by its name.
    if (status == STATUS_STALE && read->asked_at == 0 && !read->opened_again)
        return open_again(std::move(read));
    if (status < 0) return finish(std::move(read), status);
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(status), read->asked);
    read->result.data.resize(read->asked_at + count);
    // A read that comes back short has met the end of the file: another would find nothing.
    if (count < read->asked || read->result.data.size() >= read->limit)
        return finish(std::move(read), 0);
    read_more(std::move(read));
}

void ignore_close(int, NfsContext*, void*, void*) {}

void open_again(ReadPtr read) {
    HandlerState& hs = *read->request->hs;
    read->opened_again = true;
    read->result.data.clear();
    if (!meta_connection_usable(hs)) return finish(std::move(read), STATUS_NOT_STARTED);
    (void)hs.context->close_async(read->file, ignore_close, nullptr);
    read->file = nullptr;
    const std::string path = read->path;
    SmallFileRead* raw = read.release();
    if (hs.context->open2_async(path.c_str(), O_RDONLY, 0, small_read_on_open, raw) != 0)
        finish(ReadPtr(raw), STATUS_NOT_STARTED);
}

void finish(ReadPtr read, int status) {
    ObjectRequest& request = *read->request;
    HandlerState& hs = *request.hs;
    if (read->file && meta_connection_usable(hs))
        (void)hs.context->close_async(read->file, ignore_close, nullptr);
    if (status < 0) read->result.data.clear();
    read->result.status = status < 0 ? status : 0;
    request.meta_pending -= 1;
    read->done(request, read->result);
}

} // namespace

bool meta_connection_usable(const HandlerState& hs) {
    return hs.context && !hs.teardown && hs.connection_state == MOUNTED;
}

bool read_small_file(ObjectRequest& request, const std::string& path, LONG purpose,
                     std::size_t limit, std::string extra_name, SmallFileDone done) {
    HandlerState& hs = *request.hs;
    if (!meta_connection_usable(hs)) return false;
    ReadPtr read(new (std::nothrow) SmallFileRead);
    if (!read) return false;
    read->request = &request;
    try {
        read->path = path;
    } catch (const std::bad_alloc&) {
        return false;
    }
    read->limit = limit;
    read->done = done;
    read->result.purpose = purpose;
    read->result.extra_name = std::move(extra_name);
    // Counted before the call: its callback may run inside it.
    request.meta_pending += 1;
    SmallFileRead* raw = read.release();
    if (hs.context->open2_async(path.c_str(), O_RDONLY, 0, small_read_on_open, raw) != 0) {
        delete raw;
        request.meta_pending -= 1;
        return false;
    }
    return true;
}
