// Names with wildcards, as AmigaDOS commands take them: the last component of a name may be a
// pattern (#?, ?, (a|b), ~, [a-c]), matched against the entries of the directory the rest of
// the name leads to, without regard to case as the volume finds names.
#pragma once

#include "platform/types.h"

#include <string>
#include <string_view>

class NamePattern {
  public:
    // Prepares pattern (Latin-1).
    explicit NamePattern(std::string_view pattern);
    // Whether the pattern has wildcards; one without names a single text.
    bool has_wildcards() const { return kind_ == 1; }
    // False for a malformed pattern (an unclosed '(' or '['), which matches nothing.
    bool valid() const { return kind_ >= 0; }
    // Whether name (Latin-1) matches the whole pattern, letters without regard to case.
    bool matches(std::string_view name) const;

  private:
    std::string source_;
    std::string parsed_;
    LONG kind_ = -1;
};
