// The directory databases ("_UAEFSDB.___") the metadata write-back read lately, so that a burst
// of changes in one directory (a Delete ALL, a Protect of every file) reads each database once
// rather than once a change, which would cost the square of the directory.
//
// An image holds the database's bytes as the handler last knew them, with the attributes the
// server gave the database for those bytes (the file id, the size, and the modification and
// change times to the nanosecond). A write-back asks the server for the database's attributes
// (one GETATTR) and uses the image when they are the same; moved (another client wrote the
// database, or replaced it) the image goes and the database is read again. The handler's own
// writes to it move the image and its attributes along: a WRITE's answer tells the file's
// attributes around it, and one that began from other attributes than the image's (someone wrote
// in between), or told nothing, lets the image go. Whatever the attributes say, an image is used
// for at most the handle cache's trust time after its bytes were read, for a server whose times
// are too coarse to tell two writes apart.
//
// Pure bookkeeping: the time is the caller's (the platform clock's microseconds).
#pragma once

#include "net/handle_table.h"
#include "net/nfs_client.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct DatabaseImage {
    std::string dir; // the directory holding the database
    // The whole database; shared with the reads that use it, never changed while shared.
    std::shared_ptr<std::vector<UBYTE>> bytes;
    nfs_stat_64 attrs{};    // the database's, for these bytes
    int64_t read_at_us = 0; // when the bytes were read from the server
};

class DatabaseImages {
  public:
    static constexpr std::size_t SLOTS = 2; // a rename between two directories uses both
    static constexpr int64_t TRUST_US = HandleTable::TRUST_US;

    // The image of dir when it may stand for the database whose attributes the server gives
    // now; nullptr otherwise (and an image that may not goes, unless kept: attributes learnt
    // earlier may be older than the image). Valid until the table changes.
    [[nodiscard]] DatabaseImage* find(std::string_view dir, const nfs_stat_64& attrs,
                                      int64_t now_us, bool keep = false);
    // Keeps the image, in place of one of the same directory, else of the one read earliest
    // once the table is full.
    void put(DatabaseImage image);
    void forget(std::string_view dir);

  private:
    std::vector<DatabaseImage> images_;
};

// Whether two attribute records describe the same file with the same contents, as far as
// attributes tell: the same file id, size, and modification and change times.
[[nodiscard]] bool same_database(const nfs_stat_64& a, const nfs_stat_64& b);
