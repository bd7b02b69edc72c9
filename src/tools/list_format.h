// The lines of the List and Dir commands, in the shapes AmigaDOS shows them:
//
//   Directory "Work:" on Tuesday 05-Mar-24
//   Docs                         Dir ----rwed 05-Mar-24 14:07:09
//   ReadMe                      1234 -s--rwed 05-Mar-24 14:07:09
//   : the comment
//   1 file - 1 directory - 3 blocks used
//
// and for Dir the directories, each on its own line, then the files two to a line. Names and
// comments come in already converted for the terminal.
#pragma once

#include "platform/dos_records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One object as an examine showed it.
struct ListedObject {
    std::string name;       // for the terminal
    std::string amiga_name; // Latin-1, as the volume spells it
    bool is_directory = false;
    uint64_t size = 0; // the 64-bit size: a file of 2 GiB or more shows 0 in fib_Size
    uint32_t blocks = 0;
    LONG protection = 0;
    DateStamp date{};
    std::string comment;
    LONG key = 0; // fib_DiskKey: one directory shows one key under every name leading to it
};

// "14:07:09", the time of day of a local DateStamp.
std::string format_list_time(const DateStamp& date);
// "05-Mar-24 14:07:09" from a local DateStamp.
std::string format_list_date(const DateStamp& date);
// "Tuesday 05-Mar-24", the day a DateStamp falls on.
std::string format_list_day(const DateStamp& date);
// The object's line, with the comment's line after it when there is a comment.
std::string format_list_entry(const ListedObject& object);
// "2 files - 1 directory - 12 blocks used"; a count of 0 files or directories is left out.
std::string format_list_summary(uint32_t files, uint32_t directories, uint64_t blocks);
// The lines of a directory's contents, for Dir ALL.
using DirContents = std::function<std::vector<std::string>(const ListedObject& directory)>;

// Dir's lines: directories first, then files two to a line, each group sorted by name
// without regard to case. With contents, each directory's line is followed by the lines of
// what it holds, indented by five blanks more.
std::vector<std::string> format_dir_lines(std::vector<ListedObject> objects,
                                          const DirContents& contents = nullptr);
