#include "tools/program_options.h"

#include "platform/dos.h"

#include <string_view>

const char PROGRAM_USAGE[] =
    "Usage: corvane shell [--device NAME] STARTUP\n"
    "       corvane run [--device NAME] [--answer N] STARTUP [-- COMMAND...]\n"
    "       corvane mount [--device NAME] [-f] [-o FUSE-OPTIONS] STARTUP MOUNTPOINT\n"
    "STARTUP is the mount entry's start-up string, e.g.\n"
    "  'SERVER=127.0.0.1 EXPORT=/srv/amiga LOG=/tmp/nfs0.log'\n"
    "run takes each COMMAND as one line ('Info'); without -- it reads lines from standard input.\n"
    "--answer N answers every requester with button N (1, 2, ... from the left, 0 the last);\n"
    "without it requesters stay open until a command answers them.\n"
    "mount shows the volume under MOUNTPOINT until fusermount3 -u MOUNTPOINT (or Ctrl-C with -f);\n"
    "-f stays in the foreground, -o passes options to FUSE (e.g. -o allow_other).\n";

namespace {

constexpr std::string_view DEVICE_OPTION = "--device";
constexpr std::string_view ANSWER_OPTION = "--answer";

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

// A button number: digits only, as the system numbers buttons from 0.
std::optional<long> button_of(std::string_view given) {
    if (given.empty() || given.size() > 4 ||
        given.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stol(std::string(given));
}

// The value of an option given as "--name value" or "--name=value"; none when arg is another.
// missing is set when the option has no value.
std::optional<std::string_view> option_value(std::string_view name, int argc,
                                             const char* const* argv, int& i, bool& missing) {
    const std::string_view arg = argv[i];
    if (arg == name) {
        if (++i == argc) {
            missing = true;
            return std::nullopt;
        }
        return argv[i];
    }
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
        return arg.substr(name.size() + 1);
    return std::nullopt;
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
    } else if (mode == "mount") {
        options.mode = ProgramMode::mount;
    } else if (mode == "help" || mode == "--help" || mode == "-h") {
        options.mode = ProgramMode::help;
        return {options, ""};
    } else {
        return failure("unknown mode '" + std::string(mode) + "'");
    }

    std::vector<std::string> words;
    int i = 2;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options.mode == ProgramMode::mount && arg == "-f") {
            options.foreground = true;
            continue;
        }
        if (options.mode == ProgramMode::mount && arg.starts_with("-o")) {
            if (arg.size() > 2) {
                options.fuse_options.emplace_back(arg.substr(2));
            } else if (++i == argc) {
                return failure("-o needs FUSE options");
            } else {
                options.fuse_options.emplace_back(argv[i]);
            }
            continue;
        }
        if (arg == "--") {
            if (options.mode != ProgramMode::run) return failure("commands after -- need run");
            options.commands_given = true;
            options.commands.assign(argv + i + 1, argv + argc);
            break;
        }
        bool missing = false;
        std::optional<std::string_view> device =
            option_value(DEVICE_OPTION, argc, argv, i, missing);
        if (missing) return failure("--device needs a name");
        std::optional<std::string_view> answer;
        if (!device) answer = option_value(ANSWER_OPTION, argc, argv, i, missing);
        if (missing) return failure("--answer needs a button number");
        if (answer) {
            if (options.mode != ProgramMode::run) return failure("--answer needs run");
            options.answer = button_of(*answer);
            if (!options.answer) return failure("bad button number '" + std::string(*answer) + "'");
            continue;
        }
        if (!device && arg.starts_with("--"))
            return failure("unknown option '" + std::string(arg) + "'");
        if (device) {
            std::optional<std::string> name = device_name_of(*device);
            if (!name) return failure("bad device name '" + std::string(*device) + "'");
            options.device_name = *name;
            continue;
        }
        words.emplace_back(arg);
    }
    if (options.mode == ProgramMode::mount) {
        if (words.size() < 2) return failure("mount needs a start-up string and a mount point");
        options.mountpoint = words.back();
        words.pop_back();
    }
    for (const std::string& word : words) {
        if (!options.startup.empty()) options.startup += ' ';
        options.startup += word;
    }
    if (options.startup.empty()) return failure("no start-up string given");
    // The handler reads it from a BSTR; cut to fit, the options at its end would vanish.
    if (options.startup.size() > BSTR_MAX)
        return failure("start-up string of " + std::to_string(options.startup.size()) +
                       " bytes, longer than " + std::to_string(BSTR_MAX));
    return {options, ""};
}
