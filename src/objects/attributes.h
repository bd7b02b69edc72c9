// The packets that change an existing object's attributes and make links: ACTION_SET_PROTECT,
// ACTION_SET_COMMENT, ACTION_SET_DATE and ACTION_MAKE_LINK. What the server can hold (the
// owner's permission bits, the modification and access time, hard and symbolic links) is set on
// the server; what only the Amiga side knows (the whole protection word, the comment, the ticks
// of the date) is written beside the object by the metadata write-back while UAEMETA is on, and
// is dropped otherwise.
//
// Every packet ends the same way: success tells change notification of the path and answers
// DOSTRUE; a refusal of the server (EACCES, EPERM) answers ERROR_WRITE_PROTECTED; any other
// failure its mapped error. A write-back that fails after the server change is answered with its
// error, and the server change stays.
#pragma once

#include "core/handler_state.h"

#include <string>
#include <string_view>

// Each starts behind the read-only refusal and the mount gate.
void start_set_protect(HandlerState& hs, DosPacket* packet);
// Refused and accepted before the gate as dispatch sees them: READONLY, UAEMETA off (nothing is
// stored, DOSTRUE), a comment over 79 characters.
void start_set_comment(HandlerState& hs, DosPacket* packet);
void start_set_date(HandlerState& hs, DosPacket* packet);
void start_make_link(HandlerState& hs, DosPacket* packet);

// The server form of a soft link's target, for a link made at link_path (a server path): every
// '/' that begins the target or follows another '/' is a step to the parent and becomes "../",
// the names are converted toward the server (CHARSET). 0 and the text in `text`, or the DOS
// error: ERROR_ACTION_NOT_KNOWN for a target with a volume part (':'), which the server cannot
// hold; ERROR_INVALID_COMPONENT_NAME for a "." or ".." component, a name that cannot be converted
// or a text over 1,023 bytes; ERROR_OBJECT_NOT_FOUND for more steps up than the link stands
// below the export's root, so that no link leads out of the export.
LONG soft_link_text(std::string_view target, std::string_view link_path, bool charset_raw,
                    std::string& text);
