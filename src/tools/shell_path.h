// The shell's own account of where it is: the current directory's path from the volume's root
// as the user reached it (Latin-1, components joined by "/", "" for the root). It follows the
// handler's name rules, so it names the directory the handler locked, though in the spelling
// typed rather than the server's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The part of name before its first colon (the device or volume); nullopt when there is none.
// ":x" gives an empty part: the root of the current volume.
std::optional<std::string_view> volume_part(std::string_view name);

// The path reached from current by name: a volume part goes back to the root; a "/" that does
// not end a component is a parent step ("/" the parent, "//" two up, "a//b" is "b"); anything
// else is a component. A parent step at the root stays there: the handler refuses that name
// before the shell would follow it.
std::string follow_name(std::string_view current, std::string_view name);

// The same path for a name that must not leave the volume: nullopt when a parent step would go
// above the root, as the handler refuses it. For names the shell hands over without a lock.
std::optional<std::string> path_from_root(std::string_view current, std::string_view name);
