// Version: shows the handler's version text.
#pragma once

#include "tools/command_table.h"

LONG command_version(const CommandArgs& args, Session& session);
