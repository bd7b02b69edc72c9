// A file a shell command reads or writes as a whole: a file on the volume, opened, read and
// written through the handler's packets, or a file of the host, named "HOST:" and its host
// path ("HOST:/tmp/a.bin"), opened through the platform's file calls. Errors are DOS error
// codes; the file is closed when the object goes, if the command has not closed it.
#pragma once

#include "tools/session.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ShellFile {
  public:
    enum class Mode { read, replace };

    virtual ~ShellFile() = default;
    // The bytes read (0 at the end) or -1, with error() telling why.
    virtual LONG read(void* buffer, LONG length) = 0;
    // True when every byte was written.
    virtual bool write(const void* buffer, LONG length) = 0;
    // The size when the file was opened; -1 when it cannot be told.
    virtual int64_t size() = 0;
    // 0, or the error the close (with its commit) failed with.
    virtual LONG close() = 0;
    // Closes the file and deletes it, as a command does with a file it could not finish: 0, or
    // the error the delete failed with.
    virtual LONG discard() = 0;
    // Whether name (as open_shell_file takes it) denotes the object this file is open on: the
    // same lock (ACTION_SAME_LOCK) on the volume, the same device and inode on the host. A name
    // on the other side, or one that names nothing, is another object.
    virtual bool is_same_object(std::string_view name) = 0;
    LONG error() const { return error_; }

  protected:
    LONG error_ = 0;
};

// Whether name denotes a host file ("HOST:" in any case), and its host path.
[[nodiscard]] bool is_host_name(std::string_view name);

// The last component of name: what follows its last '/' or, on the volume, its ':'.
[[nodiscard]] std::string_view leaf_name(std::string_view name);

// Opens name (Latin-1; on the volume relative to the current directory, see Session::lock) for
// reading, or for writing as a new or emptied file. nullptr with the error in error.
[[nodiscard]] std::unique_ptr<ShellFile> open_shell_file(Session& session, std::string_view name,
                                                         ShellFile::Mode mode, LONG& error);

// Makes the directory name (on the volume, or "HOST:" and a host path); one already there is
// fine. 0 or the DOS error.
LONG make_shell_dir(Session& session, std::string_view name);
