#include "tools/volume_name.h"

std::string volume_node_name(BPTR volume_node) {
    if (volume_node == 0) return "";
    const DosList* wanted = BADDR<DosList>(volume_node);
    std::string name;
    DosList* list = LockDosList(LDF_VOLUMES | LDF_READ);
    for (DosList* e = NextDosEntry(list, LDF_VOLUMES); e; e = NextDosEntry(e, LDF_VOLUMES)) {
        if (e == wanted) {
            name = bstr_view(e->dol_Name);
            break;
        }
    }
    UnLockDosList(LDF_VOLUMES | LDF_READ);
    return name;
}
