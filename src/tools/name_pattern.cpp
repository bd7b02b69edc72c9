#include "tools/name_pattern.h"

#include "platform/dos_patterns.h"

NamePattern::NamePattern(std::string_view pattern) : source_(pattern) {
    parsed_.resize(source_.size() + 1);
    kind_ = ParsePatternNoCase(source_.c_str(), parsed_.data(), static_cast<LONG>(parsed_.size()));
}

bool NamePattern::matches(std::string_view name) const {
    if (!valid()) return false;
    return MatchPatternNoCase(parsed_.c_str(), std::string(name).c_str()) != DOSFALSE;
}
