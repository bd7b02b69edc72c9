#include "tools/command_info.h"

#include "tools/info_format.h"
#include "tools/terminal_text.h"

#include <memory>

namespace {

struct FreeVecDeleter {
    void operator()(void* memory) const { FreeVec(memory); }
};

// The name of the volume node the handler pointed at, read under the list's lock so that the
// handler cannot take the node away meanwhile.
std::string volume_name(BPTR volume_node) {
    if (volume_node == 0) return "";
    LockDosList(LDF_VOLUMES | LDF_READ);
    std::string name(bstr_view(BADDR<DosList>(volume_node)->dol_Name));
    UnLockDosList(LDF_VOLUMES | LDF_READ);
    return name;
}

} // namespace

LONG command_info(const CommandArgs& args, Session& session) {
    if (!args.empty()) return ERROR_TOO_MANY_ARGS;
    // Handlers are given the block by BPTR, which needs it longword aligned: AllocVec memory is.
    std::unique_ptr<InfoData, FreeVecDeleter> info(
        static_cast<InfoData*>(AllocVec(sizeof(InfoData), MEMF_PUBLIC | MEMF_CLEAR)));
    if (!info) return ERROR_NO_FREE_STORE;
    PacketResult r = session.send(ACTION_INFO, {0, MKBADDR(info.get())});
    if (r.res1 == DOSFALSE) return static_cast<LONG>(r.res2);

    const std::string volume = amiga_to_terminal(volume_name(info->id_VolumeNode));
    std::ostream& out = session.out();
    out << "\nMounted disks:\n" << INFO_HEADER << "\n";
    const std::string unit = amiga_to_terminal(session.device_name() + ":");
    out << format_info_line(unit, *info, volume) << "\n";
    if (!volume.empty()) out << "\nVolumes available:\n" << volume << " [Mounted]\n";
    return 0;
}
