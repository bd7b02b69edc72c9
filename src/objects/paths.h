// Server paths: absolute inside the export, '/'-separated, the root written "/", no trailing
// '/', components in the server's character set. Built from a lock and the name a packet
// carries; every record that holds a path holds its own copy.
#pragma once

#include "core/handler_state.h"

#include <optional>
#include <string>
#include <string_view>

struct LockEntry;

// A path built from a lock and a name stays below this many bytes (a terminator would make
// it 1,024).
constexpr std::size_t SERVER_PATH_LIMIT = 1024;

// The server path of name relative to lock (nullptr: the root), or std::nullopt with the DOS
// error in error:
// - everything up to the first ':' is the volume or assign part and is dropped; the rest is
//   still relative to the lock;
// - each '/' that does not end a component is a step to the parent: at the root it fails with
//   ERROR_OBJECT_NOT_FOUND, so nothing above the export can be named;
// - a component is converted toward the server (CHARSET); ERROR_INVALID_COMPONENT_NAME when
//   it cannot be, when the result is "." or ".." or holds a '/' (the server would take those
//   as steps, not names), when it is a metadata file name while UAEMETA is on, or when the
//   path would reach SERVER_PATH_LIMIT bytes. A lock whose path grew past the limit (a
//   directory above it was renamed) still serves an empty name and parent steps.
[[nodiscard]] std::optional<std::string> build_server_path(const HandlerState& hs,
                                                           const LockEntry* lock,
                                                           std::string_view name, LONG& error);

// The parent of path ("/" for a top-level object); std::nullopt for "/" itself.
[[nodiscard]] std::optional<std::string> parent_path(std::string_view path);

// dir + '/' + name, without the '/' when dir is "/" or empty.
[[nodiscard]] std::string join_path(std::string_view dir, std::string_view name);

// What follows the last '/' (the whole text when there is none).
[[nodiscard]] std::string_view last_component(std::string_view path);
