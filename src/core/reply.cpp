#include "core/reply.h"

#include "core/log.h"

#include <vector>

void reply_packet(HandlerState& hs, DosPacket* packet, SIPTR res1, SIPTR res2) {
    trace_reply(hs, packet, res1, res2);
    ReplyPkt(packet, res1, res2);
    if (hs.hooks.packet_answered) hs.hooks.packet_answered(hs, AnsweredPacket(packet));
}

void run_waiting_packet(HandlerState& hs, DosPacket* packet) {
    if (hs.hooks.run_packet)
        hs.hooks.run_packet(hs, packet);
    else
        reply_failure(hs, packet, ERROR_ACTION_NOT_KNOWN);
}

void reply_failure(HandlerState& hs, DosPacket* packet, LONG error) {
    switch (packet->dp_Type) {
    case ACTION_READ:
    case ACTION_WRITE:
    case ACTION_SEEK:
    case ACTION_SET_FILE_SIZE: reply_packet(hs, packet, -1, error); break;
    default: reply_packet(hs, packet, DOSFALSE, error); break;
    }
}
