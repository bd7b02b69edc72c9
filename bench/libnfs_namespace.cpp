// The libnfs program the shell's namespace changes are measured beside: one mount, then one kind
// of change to N items, each with libnfs's synchronous calls by path on that one context:
//
//   build/bench/libnfs_namespace SERVER EXPORT ROW FOLDER N
//
// ROW is one of
//   create  FOLDER/f00000 ...: nfs_creat (mode 0644), nfs_write of 4 KiB, nfs_close
//   mkdir   FOLDER/d00000 ...: nfs_mkdir
//   delete  FOLDER/f00000 ...: nfs_unlink
//   rename  FOLDER/f00000 ... to FOLDER/g00000 ...: nfs_rename
// with FOLDER relative to the export. It presents the handler's default identity (uid and gid
// 65534), so the server checks the same rights for both. With N = 0 it does not mount: the
// handler mounts only for its first packet that needs the server, and a run with no items is
// what the NFS calls per item are counted against, the same way for both. Prints the items
// done; exits 1 at the first failure.
#include <nfsc/libnfs.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int IDENTITY = 65534; // the handler's UID and GID unless its start-up names others
const std::vector<char> CONTENTS(4096, 'x');

int fail(nfs_context* nfs, const char* what, const std::string& name) {
    std::fprintf(stderr, "libnfs_namespace: %s %s: %s\n", what, name.c_str(), nfs_get_error(nfs));
    nfs_destroy_context(nfs);
    return 1;
}

std::string numbered(const std::string& folder, char prefix, int i) {
    char name[16];
    std::snprintf(name, sizeof name, "/%c%05d", prefix, i);
    return folder + name;
}

} // namespace

int main(int argc, char** argv) {
    const std::string row = argc == 6 ? argv[3] : "";
    if (row != "create" && row != "mkdir" && row != "delete" && row != "rename") {
        std::fprintf(stderr, "usage: libnfs_namespace SERVER EXPORT create|mkdir|delete|rename "
                             "FOLDER N\n");
        return 2;
    }
    const std::string folder = std::string("/") + argv[4];
    const int items = std::atoi(argv[5]);
    if (items <= 0) {
        std::printf("0 items\n");
        return 0;
    }
    nfs_context* nfs = nfs_init_context();
    if (!nfs) return 1;
    nfs_set_uid(nfs, IDENTITY);
    nfs_set_gid(nfs, IDENTITY);
    if (nfs_mount(nfs, argv[1], argv[2]) != 0) return fail(nfs, "mount", argv[2]);
    for (int i = 0; i < items; ++i) {
        if (row == "create") {
            const std::string path = numbered(folder, 'f', i);
            nfsfh* fh = nullptr;
            if (nfs_creat(nfs, path.c_str(), 0644, &fh) != 0) return fail(nfs, "creat", path);
            if (nfs_write(nfs, fh, CONTENTS.size(), CONTENTS.data()) != int(CONTENTS.size())) {
                nfs_close(nfs, fh);
                return fail(nfs, "write", path);
            }
            if (nfs_close(nfs, fh) != 0) return fail(nfs, "close", path);
        } else if (row == "mkdir") {
            const std::string path = numbered(folder, 'd', i);
            if (nfs_mkdir(nfs, path.c_str()) != 0) return fail(nfs, "mkdir", path);
        } else if (row == "delete") {
            const std::string path = numbered(folder, 'f', i);
            if (nfs_unlink(nfs, path.c_str()) != 0) return fail(nfs, "unlink", path);
        } else {
            const std::string from = numbered(folder, 'f', i), to = numbered(folder, 'g', i);
            if (nfs_rename(nfs, from.c_str(), to.c_str()) != 0) return fail(nfs, "rename", from);
        }
    }
    std::printf("%d items\n", items);
    nfs_destroy_context(nfs);
    return 0;
}
