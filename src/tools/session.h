// One shell on one volume: the handler it started, the locks it holds (its current directory
// among them), the requesters it has shown and where its output goes. Commands reach the
// handler only through this object.
#pragma once

#include "platform/host_dos.h"
#include "tools/held_locks.h"
#include "tools/requester_watch.h"

#include <initializer_list>
#include <ostream>
#include <string>

class Session {
  public:
    // A handler whose start-up failed (or none: node and process nullptr) gives a session whose
    // packets all fail with ERROR_DEVICE_NOT_MOUNTED.
    Session(StartedHandler handler, std::string device_name, std::ostream& out);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::ostream& out() { return out_; }
    // Latin-1, without colon.
    const std::string& device_name() const { return device_name_; }
    // The handler's packet port; nullptr once it has gone.
    MsgPort* port() const;
    PacketResult send(LONG type, std::initializer_list<SIPTR> args);

    HeldLocks& locks() { return locks_; }
    // 0 stands for the volume's root, as a zero lock does in packets.
    BPTR current_dir() const { return current_dir_; }
    // The new directory's lock is one of locks(); its path (Latin-1) is what the prompt shows.
    void set_current_dir(BPTR lock, std::string path);
    std::string prompt() const;

    RequesterWatch& requesters() { return requesters_; }

    // Gives back every lock the shell holds and asks the handler to end; once it accepts, waits
    // for its process to end and marks the session finished. Returns 0 or the handler's error
    // (ERROR_OBJECT_IN_USE when something else still uses the volume).
    LONG end_handler();
    bool handler_running() const { return handler_.process != nullptr; }

    // The shell stops after the current command.
    void request_stop() { stop_ = true; }
    bool stop_requested() const { return stop_; }

  private:
    StartedHandler handler_;
    std::string device_name_;
    std::ostream& out_;
    HeldLocks locks_;
    BPTR current_dir_ = 0;
    std::string current_path_;
    RequesterWatch requesters_;
    bool stop_ = false;
};
