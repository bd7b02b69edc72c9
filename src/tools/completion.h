// What Tab completes in the interactive shell: names on the volume, found through the handler
// as every command finds them (the directory the word's part up to its last '/' or ':' leads
// to, read with Examine and ExNext), and host paths after "HOST:", which readline completes
// from the host's directories.
#pragma once

#include "tools/session.h"

#include <string>
#include <string_view>
#include <vector>

// The entries of the word's directory whose names begin with the word's last component without
// regard to case, each as the whole word completed (UTF-8 for the terminal), a directory with
// '/' after it; in the handler's order. None when the directory cannot be read.
std::vector<std::string> complete_volume_name(Session& session, std::string_view word);
