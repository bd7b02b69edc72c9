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

// Has the socket send every write at once (TCP_NODELAY) instead of holding small ones back
// while earlier ones are unacknowledged (Nagle's algorithm). 0, or -1 with errno when the stack
// refuses.
int set_no_delay(int fd);
// Host extension: the stack refuses TCP_NODELAY with this errno from now on, as one without the
// option would; 0 accepts it again. For every process.
void refuse_no_delay(int error);
