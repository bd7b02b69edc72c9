// What the List and Dir commands show of a name: the object it leads to, examined, and for a
// directory every entry, read one ACTION_EXAMINE_NEXT at a time through a lock of the
// command's own.
#pragma once

#include "tools/list_format.h"
#include "tools/session.h"

#include <string_view>
#include <vector>

struct WalkedName {
    ListedObject object;
    std::vector<ListedObject> entries; // a directory's, in the handler's order
};

// The object as the block shows it, name and comment converted for the terminal.
ListedObject listed_object(const FileInfoBlock& fib);

// Walks name (Latin-1; "" the current directory). 0, or the DOS error that stopped it; a name
// that leads nowhere has been reported as the shell reports it.
LONG walk_name(Session& session, std::string_view name, WalkedName& walked);
