#include "tools/command_args.h"

#include "platform/dos_errors.h"

CommandArgs::CommandArgs(const char* arg_template, std::string_view arguments)
    : line_(std::string(arguments) + "\n") {
    rdargs_ = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
    if (rdargs_ == nullptr) {
        error_ = ERROR_NO_FREE_STORE;
        return;
    }
    rdargs_->RDA_Source.CS_Buffer = reinterpret_cast<UBYTE*>(line_.data());
    rdargs_->RDA_Source.CS_Length = static_cast<LONG>(line_.size());
    // The shell has asked for the template itself before the line gets here: a "?" left in it
    // is a value like any other.
    rdargs_->RDA_Flags = RDAF_NOPROMPT;
    if (ReadArgs(arg_template, array_.data(), rdargs_) == nullptr) error_ = IoErr();
}

CommandArgs::~CommandArgs() {
    if (rdargs_ == nullptr) return;
    FreeArgs(rdargs_);
    FreeDosObject(DOS_RDARGS, rdargs_);
}

std::string CommandArgs::text_or(size_t option, std::string_view fallback) const {
    const char* given = text(option);
    return given ? std::string(given) : std::string(fallback);
}

std::vector<std::string> CommandArgs::texts(size_t option) const {
    std::vector<std::string> values;
    for (auto* value = reinterpret_cast<char* const*>(entry(option)); value && *value; ++value)
        values.emplace_back(*value);
    return values;
}
