// The libnfs program the shell's Type of many small files is measured beside: one mount, then for
// each file an open by its path, reads of 64 KiB (Type's buffer) until one comes back short, and
// a close, all with libnfs's synchronous calls:
//
//   build/bench/libnfs_small_reads SERVER EXPORT FOLDER N
//
// reads FOLDER/f00000 ... (N files; FOLDER relative to the export) and prints the files and
// bytes read. Exits 1 at the first failure.
#include <nfsc/libnfs.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint64_t READ_SIZE = 65536;

int fail(nfs_context* nfs, const char* what, const std::string& name) {
    std::fprintf(stderr, "libnfs_small_reads: %s %s: %s\n", what, name.c_str(), nfs_get_error(nfs));
    nfs_destroy_context(nfs);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: libnfs_small_reads SERVER EXPORT FOLDER N\n");
        return 2;
    }
    const std::string folder = std::string("/") + argv[3];
    const int files = std::atoi(argv[4]);
    nfs_context* nfs = nfs_init_context();
    if (!nfs) return 1;
    if (nfs_mount(nfs, argv[1], argv[2]) != 0) return fail(nfs, "mount", argv[2]);
    std::vector<char> buffer(READ_SIZE);
    uint64_t bytes = 0;
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/f%05d", i);
        const std::string path = folder + name;
        nfsfh* fh = nullptr;
        if (nfs_open(nfs, path.c_str(), O_RDONLY, &fh) != 0) return fail(nfs, "open", path);
        for (;;) {
            const int n = nfs_read(nfs, fh, READ_SIZE, buffer.data());
            if (n < 0) return fail(nfs, "read", path);
            bytes += uint64_t(n);
            if (uint64_t(n) < READ_SIZE) break;
        }
        if (nfs_close(nfs, fh) != 0) return fail(nfs, "close", path);
    }
    std::printf("%d files, %llu bytes\n", files, static_cast<unsigned long long>(bytes));
    nfs_destroy_context(nfs);
    return 0;
}
