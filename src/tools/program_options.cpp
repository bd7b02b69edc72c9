#include "tools/program_options.h"

#include "platform/dos.h"

#include <string_view>

const char PROGRAM_USAGE[] =
    "Usage: corvane shell [--device NAME] STARTUP\n"
    "       corvane run [--device NAME] STARTUP [-- COMMAND...]\n"
    "STARTUP is the mount entry's start-up string, e.g.\n"
    "  'SERVER=127.0.0.1 EXPORT=/srv/amiga LOG=/tmp/nfs0.log'\n"
    "run takes each COMMAND as one line ('Info'); without -- it reads lines from standard input.\n";

namespace {

constexpr std::string_view DEVICE_OPTION = "--device";

ParsedProgramOptions failure(std::string why) {
    return {std::nullopt, std::move(why)};
}

// A device name as the device list keeps it: no colon, no slash, not empty. One trailing colon,
// as users write device names, is dropped.
std::optional<std::string> device_name_of(std::string_view given) {
    if (!given.empty() && given.back() == ':') given.remove_suffix(1);
    if (given.empty() || given.find_first_of(":/") != std::string_view::npos) return std::nullopt;
    return std::string(given);
}

} // namespace

ParsedProgramOptions parse_program_options(int argc, const char* const* argv) {
    if (argc < 2) return failure("no mode given");
    const std::string_view mode = argv[1];
    ProgramOptions options;
    if (mode == "shell") {
        options.mode = ProgramMode::shell;
    } else if (mode == "run") {
        options.mode = ProgramMode::run;
    } else if (mode == "help" || mode == "--help" || mode == "-h") {
        options.mode = ProgramMode::help;
        return {options, ""};
    } else {
        return failure("unknown mode '" + std::string(mode) + "'");
    }

    int i = 2;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            if (options.mode != ProgramMode::run) return failure("commands after -- need run");
            options.commands_given = true;
            options.commands.assign(argv + i + 1, argv + argc);
            break;
        }
        std::optional<std::string_view> device;
        if (arg == DEVICE_OPTION) {
            if (++i == argc) return failure("--device needs a name");
            device = argv[i];
        } else if (arg.starts_with(DEVICE_OPTION) && arg[DEVICE_OPTION.size()] == '=') {
            device = arg.substr(DEVICE_OPTION.size() + 1);
        } else if (arg.starts_with("--")) {
            return failure("unknown option '" + std::string(arg) + "'");
        }
        if (device) {
            std::optional<std::string> name = device_name_of(*device);
            if (!name) return failure("bad device name '" + std::string(*device) + "'");
            options.device_name = *name;
            continue;
        }
        if (!options.startup.empty()) options.startup += ' ';
        options.startup += arg;
    }
    if (options.startup.empty()) return failure("no start-up string given");
    // The handler reads it from a BSTR; cut to fit, the options at its end would vanish.
    if (options.startup.size() > BSTR_MAX)
        return failure("start-up string of " + std::to_string(options.startup.size()) +
                       " bytes, longer than " + std::to_string(BSTR_MAX));
    return {options, ""};
}
