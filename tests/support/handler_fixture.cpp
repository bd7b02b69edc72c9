#include "support/handler_fixture.h"

#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/locale.h"
#include "process/lifecycle.h"
#include "support/handler_log.h"
#include "support/test_folder.h"

#include <fstream>
#include <iostream>
#include <thread>

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

void HandlerFixture::SetUp() {
    clock_ = &use_virtual_clock();
    set_nfs_backend(&backend_);
    set_library_available("bsdsocket.library", true);
    clear_input_events();
    clear_env_vars();
    set_env_var("TZ", "");   // no ENV:TZ unless a test sets one
    setenv("TZ", "UTC0", 1); // and the host zone the system source reports is UTC
    set_locale_defaults("english.language", 0);
    adopt_current_thread("tester");
    dir_ = fresh_test_folder();
}

void HandlerFixture::TearDown() {
    bool ended = true;
    if (handler_.process && !process_has_ended(handler_.process)) {
        PacketResult r = dos().Die();
        // 218: the port is already gone, the handler is on its way out.
        if (r.res1 != DOSTRUE && r.res2 != ERROR_DEVICE_NOT_MOUNTED) {
            // Something the test made still holds the volume: the handler cannot end. Leave it
            // waiting (its thread lives on, harmlessly) rather than hang the whole run.
            ADD_FAILURE() << "the handler refused ACTION_DIE at the end of the test (error "
                          << r.res2 << "): a lock or file was left behind";
            remove_device_node(handler_.node);
            ended = false;
        }
    }
    if (ended) finish_handler(handler_);
    if (HasFailure()) {
        // The handler's own account is the quickest way to see why.
        std::ifstream in(log_path());
        std::cout << "---- handler log ----\n" << in.rdbuf() << "---------------------\n";
    }
    set_nfs_backend(nullptr);
    use_host_clock();
    clear_env_vars();
    reset_locale_defaults();
    std::filesystem::remove_all(dir_);
}

PacketResult HandlerFixture::start(const std::string& startup, const std::string& device) {
    MountEntry entry;
    entry.device_name = device;
    entry.startup = replace_all(startup, "$LOG", log_path());
    return start(std::move(entry));
}

PacketResult HandlerFixture::start(MountEntry entry) {
    entry.handler = handler_main;
    handler_ = start_handler(entry);
    if (handler_.startup_reply.res1 == DOSTRUE) settle();
    return handler_.startup_reply;
}

PacketResult HandlerFixture::send(LONG type, std::initializer_list<SIPTR> args) {
    return send_packet(port(), type, args);
}

void HandlerFixture::settle() {
    // The handler waits with its tick armed; both together mean it has run out of work.
    for (;;) {
        if (expect_tick_) clock_->wait_for_pending_timers(1);
        if (task_is_idle(handler_task())) return;
        std::this_thread::yield();
    }
}

void HandlerFixture::tick(int count) {
    for (int i = 0; i < count; ++i) {
        clock_->advance_seconds(2);
        settle();
    }
}

void HandlerFixture::die() {
    PacketResult r = dos().Die();
    ASSERT_EQ(r.res1, DOSTRUE);
    wait_for_exit();
}

void HandlerFixture::wait_for_exit() {
    finish_handler(handler_);
}

std::vector<std::string> HandlerFixture::log_messages() const {
    return log_file_messages(log_path());
}

bool HandlerFixture::log_has(const std::string& message) const {
    return log_file_has(log_path(), message);
}

size_t HandlerFixture::count_lines(const std::string& prefix) const {
    return log_file_count(log_path(), prefix);
}
