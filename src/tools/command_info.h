// Info: asks the handler for its volume's figures and shows them as AmigaDOS does.
#pragma once

#include "tools/command_table.h"

CommandResult command_info(const CommandArgs& args, Session& session);
