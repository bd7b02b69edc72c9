#include "platform/intuition.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

struct RequesterPrivate {
    RequesterView view;
    Task* owner = nullptr;
    LONG answer = -2;
};

namespace {

std::mutex requester_lock;
std::condition_variable requesters_changed;
std::vector<Window*>& windows() {
    static std::vector<Window*> open;
    return open;
}
std::atomic<bool> fail_next{false};

// With no arguments the system's formatting only collapses "%%".
std::string format_without_args(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        out += *p;
        if (p[0] == '%' && p[1] == '%') ++p;
    }
    return out;
}

std::vector<std::string> split_gadgets(const char* text) {
    std::vector<std::string> gadgets(1);
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '|')
            gadgets.emplace_back();
        else
            gadgets.back() += *p;
    }
    return gadgets;
}

} // namespace

Window* BuildEasyRequestArgs(Window*, const EasyStruct* easy, ULONG, const void*) {
    if (fail_next.exchange(false)) return nullptr;
    MsgPort* port = CreateMsgPort();
    if (port == nullptr) return nullptr;
    auto* window = new Window{port, new RequesterPrivate};
    window->priv->owner = FindTask(nullptr);
    window->priv->view = {window, format_without_args(easy->es_Title),
                          format_without_args(easy->es_TextFormat),
                          split_gadgets(easy->es_GadgetFormat)};
    {
        std::lock_guard guard(requester_lock);
        windows().push_back(window);
    }
    requesters_changed.notify_all();
    return window;
}

LONG SysReqHandler(Window* window, ULONG*, bool) {
    std::lock_guard guard(requester_lock);
    return window->priv->answer;
}

void FreeSysRequest(Window* window) {
    if (window == nullptr) return;
    {
        std::lock_guard guard(requester_lock);
        auto& open = windows();
        open.erase(std::remove(open.begin(), open.end(), window), open.end());
    }
    requesters_changed.notify_all();
    DeleteMsgPort(window->UserPort);
    delete window->priv;
    delete window;
}

std::vector<RequesterView> open_requesters() {
    std::lock_guard guard(requester_lock);
    std::vector<RequesterView> views;
    for (Window* w : windows())
        views.push_back(w->priv->view);
    return views;
}

bool answer_requester(Window* window, LONG button) {
    std::lock_guard guard(requester_lock);
    auto& open = windows();
    if (std::find(open.begin(), open.end(), window) == open.end()) return false;
    window->priv->answer = button;
    Signal(window->priv->owner, 1UL << window->UserPort->mp_SigBit);
    return true;
}

void wait_for_requesters(size_t n) {
    std::unique_lock held(requester_lock);
    requesters_changed.wait(held, [&] { return windows().size() >= n; });
}

void fail_next_requester() {
    fail_next.store(true);
}
