// A directory listing as the client library hands it out: nfsdirent records chained in order,
// filled from READDIRPLUS attributes, their names owned by the listing.
#pragma once

#include "support/fake_nfs/server_state.h"

#include <memory>
#include <string>
#include <vector>

struct NfsDir {
    std::vector<std::string> names; // the entries' names point in here
    std::vector<nfsdirent> entries;
    size_t next = 0;
};

std::unique_ptr<NfsDir> make_listing(const FakeListing& listing);
// One entry as the library fills it from READDIRPLUS attributes; its name and next untouched.
void fill_dirent(nfsdirent& entry, const nfs_stat_64& st);
