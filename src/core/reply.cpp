#include "core/reply.h"

#include "core/log.h"

void reply_packet(HandlerState& hs, DosPacket* packet, SIPTR res1, SIPTR res2) {
    trace_reply(hs, packet, res1, res2);
    ReplyPkt(packet, res1, res2);
    if (hs.packet_answered) hs.packet_answered(hs, packet);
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
