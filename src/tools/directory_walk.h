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

// The directories a recursive walk is inside, by their keys, outermost first. The handler shows
// a link to a directory as the directory itself, so a link to one of these leads back onto the
// walk's own path, and entering it would never end.
class WalkPath {
  public:
    bool leads_back(const ListedObject& directory) const;

    // Keeps a directory on the path while it lives.
    class Inside {
      public:
        Inside(WalkPath& path, const ListedObject& directory) : path_(path) {
            path_.keys_.push_back(directory.key);
        }
        ~Inside() { path_.keys_.pop_back(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

      private:
        WalkPath& path_;
    };

  private:
    std::vector<LONG> keys_;
};

// The object as the block shows it, name and comment converted for the terminal.
ListedObject listed_object(const FileInfoBlock& fib);

// Examines name (Latin-1) alone, through a lock of its own: 0 or the DOS error, untold.
LONG examine_name(Session& session, std::string_view name, ListedObject& object);

// Walks name (Latin-1; "" the current directory). 0, or the DOS error that stopped it, which
// has been reported naming the object.
LONG walk_name(Session& session, std::string_view name, WalkedName& walked);
// The same, telling nothing: for looking around, as completion does.
LONG read_name(Session& session, std::string_view name, WalkedName& walked, bool report = false);
// Examines the object a lock holds, and reads its entries while it is a directory: 0 or the
// DOS error, untold. The lock stays the caller's.
LONG read_lock(Session& session, BPTR lock, WalkedName& walked);

// The name of leaf in the directory named dir: "d" and "x" give "d/x", "NFS0:" and "x" "NFS0:x",
// "" and "x" "x".
std::string name_inside(std::string_view dir, std::string_view leaf);

// Adds to names what a command's argument stands for: the name itself when its last component
// has no wildcards (or it names a host file), else every entry of its directory that matches,
// in the handler's order, spelled as the directory part typed followed by the entry's name;
// none when nothing matches. 0, or the error (reported naming the object) that stopped it; a
// malformed pattern fails with ERROR_BAD_TEMPLATE.
LONG expand_name(Session& session, std::string_view name, std::vector<std::string>& names);
