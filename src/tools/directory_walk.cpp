#include "tools/directory_walk.h"

#include "metadata/file_info.h"
#include "tools/dos_block.h"
#include "tools/name_failure.h"
#include "tools/name_pattern.h"
#include "tools/shell_file.h"
#include "tools/terminal_text.h"

#include <algorithm>

namespace {

// A counted string of a block's field, never read past the field.
template <std::size_t N> std::string counted(const char (&field)[N]) {
    std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(field[0]), N - 1);
    return std::string(field + 1, length);
}

uint64_t size64(const FileInfoBlock& fib) {
    const auto* p = reinterpret_cast<const unsigned char*>(&fib) + FIB_SIZE64_OFFSET;
    uint64_t size = 0;
    for (int i = 0; i < 8; ++i)
        size = size << 8 | p[i];
    return size;
}

} // namespace

LONG read_lock(Session& session, BPTR lock, WalkedName& walked) {
    DosBlock<FileInfoBlock> fib = alloc_dos_block<FileInfoBlock>();
    if (!fib) return ERROR_NO_FREE_STORE;
    const DosClient dos = session.dos();
    PacketResult r = dos.Examine(lock, fib.get());
    if (r.res1 == DOSFALSE) return static_cast<LONG>(r.res2);
    walked.object = listed_object(*fib);
    if (!walked.object.is_directory) return 0;
    for (;;) {
        r = dos.ExNext(lock, fib.get());
        if (r.res1 == DOSFALSE) return r.res2 == ERROR_NO_MORE_ENTRIES ? 0 : LONG(r.res2);
        walked.entries.push_back(listed_object(*fib));
        if (session.break_requested()) return ERROR_BREAK;
    }
}

ListedObject listed_object(const FileInfoBlock& fib) {
    ListedObject object;
    object.amiga_name = counted(fib.fib_FileName);
    object.name = amiga_to_terminal(object.amiga_name);
    object.is_directory = fib.fib_DirEntryType > 0;
    object.size = size64(fib);
    object.blocks = static_cast<uint32_t>(fib.fib_NumBlocks);
    object.protection = fib.fib_Protection;
    object.date = fib.fib_Date;
    object.comment = amiga_to_terminal(counted(fib.fib_Comment));
    object.key = fib.fib_DiskKey;
    return object;
}

LONG read_name(Session& session, std::string_view name, WalkedName& walked, bool report) {
    // No name is the current directory, reported as CD shows it.
    const std::string shown = name.empty() ? session.current_dir_name() : std::string(name);
    NameLock found = session.lock(name);
    if (found.error)
        return report ? report_name_failure(session, "access", shown, found.error) : found.error;
    LONG error = read_lock(session, found.lock, walked);
    session.unlock(found.lock);
    if (error && report) return report_name_failure(session, "examine", shown, error);
    return error;
}

LONG examine_name(Session& session, std::string_view name, ListedObject& object) {
    NameLock found = session.lock(name);
    if (found.error) return found.error;
    DosBlock<FileInfoBlock> fib = alloc_dos_block<FileInfoBlock>();
    PacketResult r = fib ? session.dos().Examine(found.lock, fib.get())
                         : PacketResult{DOSFALSE, ERROR_NO_FREE_STORE};
    session.unlock(found.lock);
    if (r.res1 == DOSFALSE) return static_cast<LONG>(r.res2);
    object = listed_object(*fib);
    return 0;
}

LONG walk_name(Session& session, std::string_view name, WalkedName& walked) {
    return read_name(session, name, walked, true);
}

bool WalkPath::leads_back(const ListedObject& directory) const {
    return std::find(keys_.begin(), keys_.end(), directory.key) != keys_.end();
}

std::string name_inside(std::string_view dir, std::string_view leaf) {
    const char last = dir.empty() ? ':' : dir.back();
    return std::string(dir) + (last == ':' || last == '/' ? "" : "/") + std::string(leaf);
}

LONG expand_name(Session& session, std::string_view name, std::vector<std::string>& names) {
    const std::string_view leaf = leaf_name(name);
    const NamePattern pattern(leaf);
    if (!is_host_name(name) && !pattern.valid())
        return report_name_failure(session, "match", name, ERROR_BAD_TEMPLATE);
    if (is_host_name(name) || !pattern.has_wildcards()) {
        names.emplace_back(name);
        return 0;
    }
    const std::string_view dir = name.substr(0, name.size() - leaf.size());
    WalkedName walked;
    if (LONG error = walk_name(session, dir, walked)) return error;
    for (const ListedObject& entry : walked.entries)
        if (pattern.matches(entry.amiga_name)) names.push_back(std::string(dir) + entry.amiga_name);
    return 0;
}
