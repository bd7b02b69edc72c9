#include "tools/command_timer.h"

CommandTimer::CommandTimer() {
    port_ = CreateMsgPort();
    if (port_ == nullptr) return;
    request_ = reinterpret_cast<timerequest*>(CreateIORequest(port_, sizeof(timerequest)));
    if (request_ == nullptr) return;
    open_ = OpenDevice("timer.device", UNIT_VBLANK, &request_->tr_node, 0) == 0;
}

CommandTimer::~CommandTimer() {
    if (out_) {
        AbortIO(&request_->tr_node);
        WaitIO(&request_->tr_node);
    }
    if (open_) CloseDevice(&request_->tr_node);
    if (request_) DeleteIORequest(&request_->tr_node);
    if (port_) DeleteMsgPort(port_);
}

void CommandTimer::start(ULONG seconds) {
    request_->tr_node.io_Command = TR_ADDREQUEST;
    request_->tr_time.tv_secs = seconds;
    request_->tr_time.tv_micro = 0;
    SendIO(&request_->tr_node);
    out_ = true;
}

ULONG CommandTimer::signal() const {
    return port_ ? 1UL << port_->mp_SigBit : 0;
}

bool CommandTimer::expired() {
    if (!out_ || !CheckIO(&request_->tr_node)) return false;
    WaitIO(&request_->tr_node);
    out_ = false;
    return true;
}
