#include "tools/shell_path.h"

#include <algorithm>
#include <vector>

std::optional<std::string_view> volume_part(std::string_view name) {
    size_t colon = name.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return name.substr(0, colon);
}

namespace {

// follow_name's path; left_root tells whether a parent step was taken at the root.
std::string follow(std::string_view current, std::string_view name, bool& left_root) {
    left_root = false;
    std::vector<std::string_view> parts;
    for (size_t at = 0; at < current.size();) {
        size_t end = std::min(current.find('/', at), current.size());
        if (end > at) parts.push_back(current.substr(at, end - at));
        at = end + 1;
    }
    size_t at = 0;
    if (volume_part(name)) {
        parts.clear();
        at = name.find(':') + 1;
    }
    while (at < name.size()) {
        if (name[at] == '/') {
            if (parts.empty())
                left_root = true;
            else
                parts.pop_back();
            ++at;
            continue;
        }
        size_t end = std::min(name.find('/', at), name.size());
        parts.push_back(name.substr(at, end - at));
        // The "/" behind a component only separates it from the next.
        at = end + 1;
    }
    std::string path;
    for (std::string_view part : parts) {
        if (!path.empty()) path += '/';
        path += part;
    }
    return path;
}

} // namespace

std::string follow_name(std::string_view current, std::string_view name) {
    bool left_root;
    return follow(current, name, left_root);
}

std::optional<std::string> path_from_root(std::string_view current, std::string_view name) {
    bool left_root;
    std::string path = follow(current, name, left_root);
    if (left_root) return std::nullopt;
    return path;
}
