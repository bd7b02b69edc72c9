// A stand-in handler process for the shell's own decisions: it takes the start-up packet,
// records every packet it is sent and answers each with what the test's function says, on its
// own thread as a handler would. ACTION_DIE is always accepted and ends it.
#pragma once

#include "platform/host_dos.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct SeenPacket {
    LONG type;
    SIPTR arg1;
    std::string name; // ACTION_LOCATE_OBJECT's name BSTR (dp_Arg2)
    SIPTR arg3;
};

class ScriptedHandler {
  public:
    // Runs on the handler's thread for every packet but ACTION_DIE.
    using Answer = std::function<PacketResult(DosPacket&)>;

    explicit ScriptedHandler(Answer answer);
    ~ScriptedHandler();
    ScriptedHandler(const ScriptedHandler&) = delete;
    ScriptedHandler& operator=(const ScriptedHandler&) = delete;

    StartedHandler& handler() { return handler_; }
    // The packets seen so far, then forgotten.
    std::vector<SeenPacket> take_packets();

  private:
    void serve();

    Answer answer_;
    std::mutex mutex_;
    std::vector<SeenPacket> seen_;
    StartedHandler handler_;
};
