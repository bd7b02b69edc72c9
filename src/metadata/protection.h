// Mapping between the server's Unix mode and the Amiga protection word, the eight-letter text
// form of the protection, the test for attributes that only the metadata files can hold, and
// the modes of objects the handler creates.
//
// Protection bits h s p a (7..4) are set when the flag is present; r w e d (3..0) are set when
// the action is denied. Of the mode only the owner's r, w, x and the type field take part.
#pragma once

#include <string>
#include <string_view>

#include "metadata/meta_record.h"
#include "platform/types.h"

constexpr ULONG MODE_PERMISSION_MASK = 07777;  // every permission bit, special ones included
constexpr ULONG MODE_KEPT_ON_PROTECT = 07077;  // all but the owner's r, w, x
constexpr ULONG PROTECTION_FLAG_BITS = 0xF0;   // h s p a
constexpr ULONG PROTECTION_DENIAL_BITS = 0x0F; // r w e d
constexpr std::size_t PROTECTION_TEXT_LENGTH = 8;

// r denied without the owner's read bit, w and d together without write, e without execute;
// the same for files, directories, links and the root.
[[nodiscard]] ULONG protection_from_mode(ULONG mode);

// The mode after a SET_PROTECT: non-owner and special bits kept; a directory always keeps the
// owner's rwx; otherwise r, w, e grant the owner's bits. d, h, s, p, a and bits above 7 never
// reach the mode. The caller sends a chmod only when the result differs from
// mode & MODE_PERMISSION_MASK.
[[nodiscard]] ULONG mode_for_protection(ULONG current_mode, ULONG protection);

// True when the object needs its metadata files for every reader to show the record: a comment;
// h, s, p or a; on a directory any denial (its mode keeps the owner's rwx); on a file any
// protection other than ----rwed (what the emulators show for an object without a sidecar; one
// of them reads no mode at all), or a mode (the object's current one) whose
// protection_from_mode is not ----rwed (what this handler shows without one). The date never
// counts.
[[nodiscard]] bool metadata_needed(const MetaRecord& meta, bool is_directory, ULONG mode);

// "hsparwed" with '-' where a flag is absent or an action denied: 0 gives "----rwed".
[[nodiscard]] std::string format_protection_text(ULONG protection);

// Reads the first eight characters; only the lower-case letter in its own position counts, so
// missing or other characters read as '-'.
[[nodiscard]] ULONG parse_protection_text(std::string_view text);

// Files and metadata files: 0666 & ~umask; directories: 0777 & ~umask.
[[nodiscard]] ULONG created_file_mode(ULONG umask);
[[nodiscard]] ULONG created_directory_mode(ULONG umask);
