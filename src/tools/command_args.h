// A command's arguments as the platform's ReadArgs gives them for the command's AmigaDOS
// template ("FROM/A,TO/A,ALL/S,QUIET/S"): one entry per option, in template order, read by
// index. Strings are Latin-1 and live as long as this object.
#pragma once

#include "platform/readargs.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

class CommandArgs {
  public:
    // Parses arguments (one line, Latin-1) with arg_template; error() tells when it could not.
    CommandArgs(const char* arg_template, std::string_view arguments);
    ~CommandArgs();
    CommandArgs(const CommandArgs&) = delete;
    CommandArgs& operator=(const CommandArgs&) = delete;

    // 0, or the DOS error ReadArgs failed with (ERROR_REQUIRED_ARG_MISSING, ERROR_BAD_NUMBER ...).
    LONG error() const { return error_; }
    // The option's string; nullptr when it was not given.
    const char* text(size_t option) const { return reinterpret_cast<const char*>(entry(option)); }
    // The string, or fallback when it was not given.
    std::string text_or(size_t option, std::string_view fallback) const;
    // A /S option.
    bool flag(size_t option) const { return entry(option) != 0; }
    // A /N option; nullptr when it was not given.
    const LONG* number(size_t option) const { return reinterpret_cast<const LONG*>(entry(option)); }
    // A /M option's values; empty when none were given.
    std::vector<std::string> texts(size_t option) const;

    // The most options a command's template has.
    static constexpr size_t MAX_OPTIONS = 8;

  private:
    SIPTR entry(size_t option) const { return option < MAX_OPTIONS ? array_[option] : 0; }

    std::string line_;
    RDArgs* rdargs_ = nullptr;
    std::array<SIPTR, MAX_OPTIONS> array_{};
    LONG error_ = 0;
};
