// The socket service the NFS client runs on: bsdsocket.library, opened lazily by the first
// mount and kept until the handler ends. Like the system's own library bases it belongs to the
// process that opened it, and a host running several handler processes keeps one per process;
// a test can make the library unavailable through the platform.
//
// On the system the library would also be told, with SocketBaseTagList, to write its errors
// into the process's errno; the host's sockets do that already.
#pragma once

// 0 when the library is open (now or already), -1 when it cannot be opened.
int open_socket_library();
bool socket_library_open();
// Closes the calling process's library if it is open; harmless when it is not.
void close_socket_library();
