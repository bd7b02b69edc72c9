/*
 * Sends one Info packet, on the lock of a named object or on lock 0, and prints the filled block
 * as a unit line, a block size line and, when the volume's name is not empty, a volume line.
 */
#include "tools/command_info.h"

#include "tools/dos_block.h"
#include "tools/info_format.h"
#include "tools/name_failure.h"
#include "tools/terminal_text.h"
#include "tools/volume_name.h"

CommandResult command_info(const CommandArgs& args, Session& session) {
    DosBlock<InfoData> info = alloc_dos_block<InfoData>();
    if (!info) return ERROR_NO_FREE_STORE;
    // A name says which volume: the one it is on.
    BPTR lock = 0;
    if (const char* name = args.text(0)) {
        NameLock found = session.lock(name);
        if (found.error) return report_name_failure(session, "access", name, found.error);
        lock = found.lock;
    }
    PacketResult r = session.dos().Info(lock, info.get());
    // The lock only picks the volume, so it goes back before the result is looked at; the failure
    // return below would otherwise leave it held.
    if (lock) session.unlock(lock);
    if (r.res1 == DOSFALSE) return static_cast<LONG>(r.res2);

    const std::string volume = amiga_to_terminal(volume_node_name(info->id_VolumeNode));
    std::ostream& out = session.out();
    out << "\nMounted disks:\n" << INFO_HEADER << "\n";
    const std::string unit = amiga_to_terminal(session.device_name() + ":");
    out << format_info_line(unit, *info, volume) << "\n";
    out << "\n" << format_block_size_line(unit, *info) << "\n";
    if (!volume.empty()) out << "\nVolumes available:\n" << volume << " [Mounted]\n";
    return 0;
}
