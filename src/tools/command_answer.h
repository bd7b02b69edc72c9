// Answer BUTTON: chooses a button of the newest requester the handler has open, numbered as the
// shell shows them (1 for the leftmost, 0 for the rightmost).
#pragma once

#include "tools/command_table.h"

CommandResult command_answer(const CommandArgs& args, Session& session);
