// What `corvane mount` translates between Linux and the volume, without the handler: DOS errors
// as errno values, protection words as modes and as the text of an extended attribute, and names
// and paths between the host's UTF-8 and the volume's Latin-1.
//
// A host name becomes the Amiga name the handler turns back into the same bytes on the server:
// '%' and ':' are written as their %XX escapes (a '%' would begin an escape, a ':' end a volume
// name), Latin-1 characters as their byte, every other character as the %XX escapes of its UTF-8
// bytes, as the shell writes them. An Amiga name from a listing is read back the same way, so a
// name created through the mount lists as it was written.
#pragma once

#include "platform/types.h"

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest name a listing shows in full (the FileInfoBlock's name field), in Latin-1
// characters with the escapes counted; statfs gives it as the longest name.
constexpr std::size_t MOUNT_NAME_MAX = 106;
// The longest name one packet carries (a BSTR); longer paths are walked through locks.
constexpr std::size_t MOUNT_PACKET_NAME_MAX = 255;

constexpr char COMMENT_ATTRIBUTE[] = "user.amiga.comment";
constexpr char PROTECTION_ATTRIBUTE[] = "user.amiga.protection";

// The nearest errno for a DOS error; EIO only for codes not in the table (0 gives 0).
[[nodiscard]] int errno_for_dos_error(LONG error);

// The permission bits shown for a protection word: the owner's r, w and x where r, w and e are
// allowed, group and others the owner's r and x.
[[nodiscard]] mode_t mode_for_protection_word(LONG protection);
// The protection word after a chmod to mode: r, w and e from the owner's bits; every other bit
// of current kept, d among them (whether a file may be deleted is its directory's to say, not
// the file's own mode: a read-only file is removed like any other).
[[nodiscard]] LONG protection_after_chmod(LONG current, mode_t mode);

// The protection as the attribute gives it: "hsparwed" with '-' for a flag absent or an action
// denied, as List shows it.
[[nodiscard]] std::string protection_attribute_text(LONG protection);
// The protection word an attribute value sets: eight characters, each its position's letter or
// '-'; bits above the eight kept from current. Nothing for any other value.
[[nodiscard]] std::optional<LONG> protection_from_attribute(std::string_view value, LONG current);

// The Amiga name of a host name; nothing when it is longer than MOUNT_NAME_MAX. With the
// handler's CHARSET=RAW names pass as they are, both ways.
[[nodiscard]] std::optional<std::string> amiga_name_of(std::string_view host_name,
                                                       bool charset_raw = false);
// The host name of an Amiga name from a listing.
[[nodiscard]] std::string host_name_of(std::string_view amiga_name, bool charset_raw = false);

// The Amiga names of a FUSE path's components ("/" has none); nothing when one is too long.
[[nodiscard]] std::optional<std::vector<std::string>> amiga_components_of(std::string_view path,
                                                                          bool charset_raw = false);
// The components joined with '/' into pieces of at most `most` characters each, in order: a
// path that fits one packet is one piece, a longer one is walked a piece at a time. No pieces for
// no components.
[[nodiscard]] std::vector<std::string> path_pieces(const std::vector<std::string>& components,
                                                   std::size_t most = MOUNT_PACKET_NAME_MAX);
