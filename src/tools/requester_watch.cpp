#include "tools/requester_watch.h"

#include "platform/dos_errors.h"
#include "tools/terminal_text.h"

#include <algorithm>

namespace {

bool contains(const std::vector<Window*>& windows, Window* window) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

} // namespace

LONG requester_button_number(size_t index, size_t count) {
    return index + 1 == count ? 0 : static_cast<LONG>(index + 1);
}

// A box drawn as the window would be: the title in its top edge, the text, an empty line, the
// buttons, and below it how to answer. Widths are counted on the Latin-1 texts, one column a
// character, before they are converted for the terminal.
std::string format_requester(const RequesterView& view) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < view.body.size();) {
        size_t end = std::min(view.body.find('\n', start), view.body.size());
        lines.push_back(view.body.substr(start, end - start));
        start = end + 1;
    }
    lines.emplace_back();
    std::string buttons;
    std::string how = "Answer with:";
    for (size_t i = 0; i < view.gadgets.size(); ++i) {
        const std::string number = std::to_string(requester_button_number(i, view.gadgets.size()));
        buttons += (i ? "    [" : "[") + number + "] " + view.gadgets[i];
        how += (i ? " / Answer " : " Answer ") + number;
    }
    lines.push_back(buttons);

    size_t width = view.title.size() + 3;
    for (const std::string& line : lines)
        width = std::max(width, line.size());
    std::string text = "+-- " + amiga_to_terminal(view.title) + " " +
                       std::string(width - view.title.size() - 2, '-') + "+\n";
    for (const std::string& line : lines)
        text += "| " + amiga_to_terminal(line) + std::string(width - line.size(), ' ') + " |\n";
    text += "+" + std::string(width + 2, '-') + "+\n" + how + "\n";
    return text;
}

void RequesterWatch::forget_closed(const std::vector<RequesterView>& open) {
    auto closed = [&open](Window* window) {
        return std::none_of(open.begin(), open.end(),
                            [window](const RequesterView& v) { return v.window == window; });
    };
    std::erase_if(shown_, closed);
    std::erase_if(answered_, closed);
}

std::vector<RequesterView> RequesterWatch::take_new() {
    std::vector<RequesterView> open = open_requesters();
    forget_closed(open);
    std::vector<RequesterView> fresh;
    for (RequesterView& view : open) {
        if (contains(shown_, view.window)) continue;
        shown_.push_back(view.window);
        fresh.push_back(std::move(view));
    }
    return fresh;
}

bool RequesterWatch::show_new(std::ostream& out) {
    std::vector<RequesterView> fresh = take_new();
    for (const RequesterView& view : fresh) {
        out << format_requester(view);
        if (!auto_answer_) continue;
        if (LONG error = answer_view(view, *auto_answer_))
            out << "Answer " << *auto_answer_ << ": "
                << (error == ERROR_BAD_NUMBER ? "no such button" : "closed already") << "\n";
        else
            out << "Answer " << *auto_answer_ << "\n";
    }
    out.flush();
    return !fresh.empty();
}

LONG RequesterWatch::answer(LONG button) {
    std::vector<RequesterView> open = open_requesters();
    forget_closed(open);
    auto newest = std::find_if(open.rbegin(), open.rend(), [this](const RequesterView& v) {
        return !contains(answered_, v.window);
    });
    if (newest == open.rend()) return ERROR_OBJECT_NOT_FOUND;
    return answer_view(*newest, button);
}

LONG RequesterWatch::answer_view(const RequesterView& view, LONG button) {
    const size_t count = view.gadgets.size();
    if (button < 0 || static_cast<size_t>(button) >= std::max<size_t>(count, 1))
        return ERROR_BAD_NUMBER;
    if (!answer_requester(view.window, button)) return ERROR_OBJECT_NOT_FOUND;
    answered_.push_back(view.window);
    // Answered before it was shown (a script that answers at once): it needs no showing now.
    if (!contains(shown_, view.window)) shown_.push_back(view.window);
    return 0;
}
