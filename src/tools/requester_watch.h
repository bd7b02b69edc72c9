// The shell's view of the system requesters the handler opens: each new one is shown once, with
// its buttons numbered as the system counts them (1, 2, ... from the left, 0 for the rightmost),
// and the user answers it with a command.
#pragma once

#include "platform/intuition.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

class RequesterWatch {
  public:
    // The requesters opened since the last call; each is reported once.
    std::vector<RequesterView> take_new();
    // Writes take_new() to out, each answered at once with the automatic answer when one is set
    // (shown as the command that would have chosen it); false when there was nothing to show.
    bool show_new(std::ostream& out);
    // The button every requester shown from now on is answered with; none: they stay open.
    void set_auto_answer(std::optional<LONG> button) { auto_answer_ = button; }
    // Chooses a button of the newest requester not answered yet. ERROR_OBJECT_NOT_FOUND when
    // none is open, ERROR_BAD_NUMBER when it has no such button.
    LONG answer(LONG button);

  private:
    // Forgets windows that have closed, so a later requester at the same address counts as new.
    void forget_closed(const std::vector<RequesterView>& open);
    LONG answer_view(const RequesterView& view, LONG button);
    std::optional<LONG> auto_answer_;
    std::vector<Window*> shown_;
    std::vector<Window*> answered_;
};

// The button number the system uses for the gadget at index (0 = leftmost) of count gadgets.
LONG requester_button_number(size_t index, size_t count);
// The text the shell shows for a requester (UTF-8, ends with a newline).
std::string format_requester(const RequesterView& view);
