// locale.library: the user's language and the offset of local time from Greenwich. Defaults come
// from the host (LANG and the host zone); a test or front end can set them.
#pragma once

#include "platform/types.h"

struct Locale {
    CONST_STRPTR loc_LocaleName;
    CONST_STRPTR loc_LanguageName; // e.g. "italiano.language", "english.language"
    LONG loc_GMTOffset;            // minutes west of Greenwich
};

Locale* OpenLocale(CONST_STRPTR name);
void CloseLocale(Locale* locale);

// nullptr language: back to the host's default. The offset is in minutes west of Greenwich.
void set_locale_defaults(const char* language_name, LONG gmt_offset_minutes_west);
void reset_locale_defaults();
