// Reading a metadata file whole, up to a size limit, on behalf of a request: open, reads of at
// most the server's read size until one comes back short (the end of the file) or the limit,
// close. A request may have several such reads in flight; request.meta_pending counts them.
#pragma once

#include "objects/object_request.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a read was for; zero and above: the index of a sidecar entry of a preload.
constexpr LONG PURPOSE_PRELOAD_DATABASE = -1;
constexpr LONG PURPOSE_LOOKUP_SIDECAR = -2;
constexpr LONG PURPOSE_LOOKUP_DATABASE = -3;

struct SmallFileResult {
    LONG purpose = 0;
    int status = 0;          // 0, or minus the errno of the open or of a read
    std::vector<UBYTE> data; // on success: the bytes read, at most the limit
    std::string extra_name;
    // read_database on success: the bytes, in place of data, shared with the image of the
    // database (the reader's alone when it took the image); the database's attributes for them
    // (asked for before they were read) and when they were read from the server.
    std::shared_ptr<std::vector<UBYTE>> database;
    nfs_stat_64 attrs{};
    int64_t read_at_us = 0;
};

// Runs once per started read, meta_pending already counted down. The request is the reader's
// to continue or finish; the reader does not touch it afterwards.
using SmallFileDone = void (*)(ObjectRequest& request, SmallFileResult& result);

// Whether the connection can take a metadata call now: a mounted context that is not being
// torn down.
[[nodiscard]] bool meta_connection_usable(const HandlerState& hs);

// Starts reading path for the request. True: meta_pending was counted up and done will run,
// possibly before this returns. False (out of memory, connection not usable, open not
// started): nothing will run.
[[nodiscard]] bool read_small_file(ObjectRequest& request, const std::string& path, LONG purpose,
                                   std::size_t limit, std::string extra_name, SmallFileDone done);

// The same for the database of directory dir, up to FSDB_READ_LIMIT, through the images of the
// databases read lately (objects/database_images.h): its attributes are asked for first, and
// the database is read only when no image stands for them; what was read becomes the image.
// With take, the image leaves the table for the reader, which puts back what it made of it
// (a write-back).
[[nodiscard]] bool read_database(ObjectRequest& request, const std::string& dir, LONG purpose,
                                 std::string extra_name, SmallFileDone done, bool take = false);
