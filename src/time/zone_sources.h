// The sources of the zone choice as a running system offers them: the global variable TZ, the
// host's own zone and the locale's offset. The handler and the front ends that must show times
// as the handler does choose from the same ones.
#pragma once

#include "time/zone_selection.h"

[[nodiscard]] ZoneSources system_zone_sources();
