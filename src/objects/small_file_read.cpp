#include "objects/small_file_read.h"

#include "metadata/fsdb_format.h"
#include "net/nfs_status.h"
#include "objects/database_images.h"
#include "objects/objects_state.h"
#include "objects/paths.h"
#include "platform/clock.h"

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
    // read_database: the directory, whose image the bytes read become, and whether the reader
    // takes the image out of the table.
    bool database = false;
    bool take = false;
    std::string dir;
};

using ReadPtr = std::unique_ptr<SmallFileRead>;

void small_read_on_open(int status, NfsContext*, void* data, void* private_data);
void small_read_on_database_stat(int status, NfsContext*, void* data, void* private_data);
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

// The database's image when one stands for the attributes (learnt earlier: kept when it does
// not); false when none does.
bool use_image(ReadPtr& read, bool earlier) {
    HandlerState& hs = *read->request->hs;
    SmallFileResult& result = read->result;
    DatabaseImages& images = objects_state(hs).database_images;
    DatabaseImage* image =
        images.find(read->dir, result.attrs, platform_clock().monotonic_us(), earlier);
    if (image == nullptr) return false;
    result.database = image->bytes;
    result.read_at_us = image->read_at_us;
    if (read->take) images.forget(read->dir);
    read->database = false; // nothing new to keep
    finish(std::move(read), 0);
    return true;
}

// A database's attributes: its image when one stands for them, else the database itself.
void small_read_on_database_stat(int status, NfsContext*, void* data, void* private_data) {
    ReadPtr read(static_cast<SmallFileRead*>(private_data));
    if (status < 0) return finish(std::move(read), status);
    HandlerState& hs = *read->request->hs;
    SmallFileResult& result = read->result;
    result.attrs = *static_cast<const nfs_stat_64*>(data);
    result.read_at_us = platform_clock().monotonic_us();
    try {
        read->request->database_checked = read->dir;
        read->request->database_checked_attrs = result.attrs;
    } catch (const std::bad_alloc&) {
        read->request->database_checked.clear();
    }
    if (use_image(read, false)) return;
    if (!meta_connection_usable(hs)) return finish(std::move(read), STATUS_NOT_STARTED);
    const std::string path = read->path;
    SmallFileRead* raw = read.release();
    if (hs.context->open2_async(path.c_str(), O_RDONLY, 0, small_read_on_open, raw) != 0)
        finish(ReadPtr(raw), STATUS_NOT_STARTED);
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
    if (read->database) {
        DatabaseImages& images = objects_state(hs).database_images;
        images.forget(read->dir);
        SmallFileResult& result = read->result;
        if (status >= 0) {
            try {
                result.database = std::make_shared<std::vector<UBYTE>>(std::move(result.data));
            } catch (const std::bad_alloc&) {
                result.status = STATUS_IO;
            }
        }
        // One that reached the limit is not whole: never an image.
        if (result.database && result.database->size() < read->limit && !read->take) {
            try {
                images.put(
                    DatabaseImage{read->dir, result.database, result.attrs, result.read_at_us});
            } catch (const std::bad_alloc&) {
                // Not kept: the next reader reads the database.
            }
        }
    }
    request.meta_pending -= 1;
    read->done(request, read->result);
}

} // namespace

bool meta_connection_usable(const HandlerState& hs) {
    return hs.context && !hs.teardown && hs.connection_state == MOUNTED;
}

namespace {

ReadPtr new_read(ObjectRequest& request, const std::string& path, LONG purpose, std::size_t limit,
                 std::string extra_name, SmallFileDone done) {
    ReadPtr read(new (std::nothrow) SmallFileRead);
    if (!read) return nullptr;
    read->request = &request;
    try {
        read->path = path;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    read->limit = limit;
    read->done = done;
    read->result.purpose = purpose;
    read->result.extra_name = std::move(extra_name);
    return read;
}

// Starts the read's first call (open, or the database's stat), counted before it: its callback
// may run inside it.
bool start(ReadPtr read, bool database) {
    ObjectRequest& request = *read->request;
    NfsContext& context = *request.hs->context;
    const std::string path = read->path;
    request.meta_pending += 1;
    SmallFileRead* raw = read.release();
    const int started =
        database ? context.stat64_async(path.c_str(), small_read_on_database_stat, raw)
                 : context.open2_async(path.c_str(), O_RDONLY, 0, small_read_on_open, raw);
    if (started != 0) {
        delete raw;
        request.meta_pending -= 1;
        return false;
    }
    return true;
}

} // namespace

bool read_small_file(ObjectRequest& request, const std::string& path, LONG purpose,
                     std::size_t limit, std::string extra_name, SmallFileDone done) {
    if (!meta_connection_usable(*request.hs)) return false;
    ReadPtr read = new_read(request, path, purpose, limit, std::move(extra_name), done);
    return read && start(std::move(read), false);
}

bool read_database(ObjectRequest& request, const std::string& dir, LONG purpose,
                   std::string extra_name, SmallFileDone done, bool take) {
    if (!meta_connection_usable(*request.hs)) return false;
    ReadPtr read;
    try {
        read = new_read(request, join_path(dir, FSDB_FILE_NAME), purpose, FSDB_READ_LIMIT,
                        std::move(extra_name), done);
        if (read) read->dir = dir;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!read) return false;
    read->database = true;
    read->take = take;
    // Asked already in this packet: the image that stands for what the server gave then.
    if (request.database_checked == dir) {
        request.meta_pending += 1;
        read->result.attrs = request.database_checked_attrs;
        if (use_image(read, true)) return true;
        request.meta_pending -= 1;
    }
    return start(std::move(read), true);
}
