// dos.library's wildcard patterns, as programs use them to pick names:
//   ?       any one character            #x      any number of x (x one item), #? any text
//   (a|b)   one of the alternatives      ~x      any text x does not match
//   [a-z]   one character of the class   [~a-z]  one character outside it
//   %       the empty text               'x      x itself, whatever it is
// A '|' outside parentheses and every other character stand for themselves. A pattern matches a
// name when it matches the whole name. The NoCase forms compare ISO 8859-1 letters without regard
// to case, as the volume finds names.
#pragma once

#include "platform/types.h"

// Prepares source for matching into dest (dest_length bytes; the source's length and one more
// suffice). Returns 1 when the pattern has wildcards, 0 when it names one text only (a plain
// comparison then does), -1 when it is malformed (an unclosed '(' or '[', a ')' without '(', a '#',
// '~' or ''' with nothing after it) or dest is too small.
LONG ParsePattern(CONST_STRPTR source, STRPTR dest, LONG dest_length);
LONG ParsePatternNoCase(CONST_STRPTR source, STRPTR dest, LONG dest_length);

// Whether the whole of name matches a pattern prepared by ParsePattern (ParsePatternNoCase for
// the NoCase form). A pattern too costly to decide (pathological nesting of '#' and '~') does not
// match.
BOOL MatchPattern(CONST_STRPTR pattern, CONST_STRPTR name);
BOOL MatchPatternNoCase(CONST_STRPTR pattern, CONST_STRPTR name);
