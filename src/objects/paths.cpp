#include "objects/paths.h"

#include "metadata/names.h"
#include "objects/locks.h"

namespace {

// One converted component never outgrows the work buffer it was built in.
constexpr std::size_t COMPONENT_BUFFER = 1024;

// Cuts path to its parent; false at the root, which has none.
bool step_to_parent(std::string& path) {
    if (path == "/") return false;
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        path.assign(1, '/');
    else
        path.resize(slash);
    return true;
}

// Whether the server could take the converted component for something other than a name
// in the directory: the current or parent directory, or a path of several components.
bool names_no_entry(std::string_view component) {
    return component == "." || component == ".." || component.find('/') != std::string_view::npos;
}

} // namespace

std::optional<std::string> build_server_path(const HandlerState& hs, const LockEntry* lock,
                                             std::string_view name, LONG& error) {
    std::string path = lock ? lock->path : std::string("/");
    if (std::size_t colon = name.find(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);

    std::size_t at = 0;
    while (at < name.size()) {
        if (name[at] == '/') {
            if (!step_to_parent(path)) {
                error = ERROR_OBJECT_NOT_FOUND;
                return std::nullopt;
            }
            ++at;
            continue;
        }
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        char converted[COMPONENT_BUFFER];
        int length = amiga_to_server_name(name.substr(at, end - at), converted, sizeof converted,
                                          hs.config.charset_raw != 0);
        std::string_view component(converted, length < 0 ? 0 : static_cast<std::size_t>(length));
        if (length < 0 || names_no_entry(component) ||
            (hs.config.uaemeta && is_metadata_name(component)) ||
            path.size() + component.size() + 1 >= SERVER_PATH_LIMIT) {
            error = ERROR_INVALID_COMPONENT_NAME;
            return std::nullopt;
        }
        if (path != "/") path += '/';
        path += component;
        // The '/' that ends a component separates; only a further one steps up.
        at = end < name.size() ? end + 1 : end;
    }
    return path;
}

std::optional<std::string> parent_path(std::string_view path) {
    std::string parent(path);
    if (!step_to_parent(parent)) return std::nullopt;
    return parent;
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string joined(dir);
    if (dir.size() > 1) joined += '/';
    joined += name;
    return joined;
}

std::string_view last_component(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
