// The program's own command line:
//   corvane shell [--device NAME] STARTUP
//   corvane run [--device NAME] [--answer N] STARTUP [-- COMMAND...]
//   corvane mount [--device NAME] [-f] [-o FUSE-OPTIONS] STARTUP MOUNTPOINT
// STARTUP is the mount entry's start-up string; given as several words, they are joined with
// blanks, and the whole must fit a BSTR (255 bytes). Without "--", run reads its commands from
// standard input.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class ProgramMode { shell, run, mount, help };

struct ProgramOptions {
    ProgramMode mode = ProgramMode::shell;
    std::string device_name = "NFS0"; // without colon
    std::string startup;
    bool commands_given = false; // run with "--": the commands below, not standard input
    std::vector<std::string> commands;
    std::optional<long> answer; // run: the button every requester is answered with
    // mount: where the volume appears, whether the program stays in the foreground (-f), and
    // the -o options for FUSE, in the order given.
    std::string mountpoint;
    bool foreground = false;
    std::vector<std::string> fuse_options;
};

struct ParsedProgramOptions {
    std::optional<ProgramOptions> options;
    std::string error; // why there are none
};

ParsedProgramOptions parse_program_options(int argc, const char* const* argv);

extern const char PROGRAM_USAGE[];
