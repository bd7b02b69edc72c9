#include "tools/mount_program.h"

#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

#include "process/lifecycle.h"
#include "tools/command_table.h"
#include "tools/mount_bridge.h"
#include "tools/terminal_text.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

MountBridge& bridge() {
    return *static_cast<MountBridge*>(fuse_get_context()->private_data);
}

MountFile* file_of(const fuse_file_info* fi) {
    return fi ? reinterpret_cast<MountFile*>(fi->fh) : nullptr;
}

void* mount_init(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1;
    // A file unlinked while open is renamed aside by FUSE and deleted at its release: the
    // handler refuses to delete an open file, and a release may still be on its way.
    config->hard_remove = 0;
    config->entry_timeout = 1.0;
    config->attr_timeout = 1.0;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int mount_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    return bridge().getattr(path, st, file_of(fi));
}

int mount_readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t, fuse_file_info*,
                  fuse_readdir_flags flags) {
    const auto fill_flags =
        (flags & FUSE_READDIR_PLUS) ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags(0);
    return bridge().readdir(path, [&](const std::string& name, const struct stat& st) {
        return filler(buffer, name.c_str(), &st, 0, fill_flags) == 0;
    });
}

int mount_open(const char* path, fuse_file_info* fi) {
    MountFile* file = nullptr;
    const int error = bridge().open(path, fi->flags, &file);
    if (error == 0) fi->fh = reinterpret_cast<uint64_t>(file);
    return error;
}

int mount_create(const char* path, mode_t mode, fuse_file_info* fi) {
    MountFile* file = nullptr;
    const int error = bridge().create(path, mode, fi->flags, &file);
    if (error == 0) fi->fh = reinterpret_cast<uint64_t>(file);
    return error;
}

int mount_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return bridge().read(*file_of(fi), buffer, size, offset);
}

int mount_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return bridge().write(*file_of(fi), buffer, size, offset);
}

int mount_release(const char*, fuse_file_info* fi) {
    return bridge().release(file_of(fi));
}

int mount_fsync(const char*, int, fuse_file_info*) {
    return bridge().fsync();
}

int mount_truncate(const char* path, off_t size, fuse_file_info* fi) {
    return bridge().truncate(path, size, file_of(fi));
}

int mount_statfs(const char*, struct statvfs* st) {
    return bridge().statfs(st);
}

int mount_mkdir(const char* path, mode_t mode) {
    return bridge().mkdir(path, mode);
}

int mount_remove(const char* path) {
    return bridge().remove(path);
}

int mount_rename(const char* from, const char* to, unsigned int flags) {
    return bridge().rename(from, to, flags);
}

int mount_chmod(const char* path, mode_t mode, fuse_file_info*) {
    return bridge().chmod(path, mode);
}

int mount_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    return bridge().chown(path, uid, gid);
}

int mount_utimens(const char* path, const struct timespec times[2], fuse_file_info*) {
    return bridge().utimens(path, times);
}

int mount_symlink(const char* target, const char* path) {
    return bridge().symlink(target, path);
}

int mount_readlink(const char* path, char* buffer, size_t size) {
    return bridge().readlink(path, buffer, size);
}

int mount_link(const char* from, const char* to) {
    return bridge().link(from, to);
}

int mount_getxattr(const char* path, const char* name, char* value, size_t size) {
    return bridge().getxattr(path, name, value, size);
}

int mount_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    return bridge().setxattr(path, name, value, size, flags);
}

int mount_listxattr(const char* path, char* list, size_t size) {
    return bridge().listxattr(path, list, size);
}

int mount_removexattr(const char* path, const char* name) {
    return bridge().removexattr(path, name);
}

fuse_operations mount_operations() {
    fuse_operations ops{};
    ops.init = mount_init;
    ops.getattr = mount_getattr;
    ops.readdir = mount_readdir;
    ops.open = mount_open;
    ops.create = mount_create;
    ops.read = mount_read;
    ops.write = mount_write;
    ops.release = mount_release;
    ops.fsync = mount_fsync;
    ops.truncate = mount_truncate;
    ops.statfs = mount_statfs;
    ops.mkdir = mount_mkdir;
    ops.unlink = mount_remove;
    ops.rmdir = mount_remove;
    ops.rename = mount_rename;
    ops.chmod = mount_chmod;
    ops.chown = mount_chown;
    ops.utimens = mount_utimens;
    ops.symlink = mount_symlink;
    ops.readlink = mount_readlink;
    ops.link = mount_link;
    ops.getxattr = mount_getxattr;
    ops.setxattr = mount_setxattr;
    ops.listxattr = mount_listxattr;
    ops.removexattr = mount_removexattr;
    return ops;
}

// Without -f the program forks before anything starts (a handler's thread would not survive a
// fork): the parent waits for the child's word that the volume is mounted and returns what it
// says, the child goes on in a session of its own.
class Background {
  public:
    // True in the process that goes on; in the parent, code holds its return code.
    bool start(bool foreground, int& code) {
        if (foreground) return true;
        int fds[2];
        if (pipe(fds) != 0) {
            std::cerr << "corvane: no pipe for the background: " << std::strerror(errno) << "\n";
            code = RETURN_FAIL;
            return false;
        }
        const pid_t child = fork();
        if (child < 0) {
            std::cerr << "corvane: cannot fork: " << std::strerror(errno) << "\n";
            code = RETURN_FAIL;
            return false;
        }
        if (child > 0) {
            close(fds[1]);
            char word = RETURN_FAIL;
            ssize_t n;
            while ((n = ::read(fds[0], &word, 1)) < 0 && errno == EINTR) {
            }
            code = n == 1 ? word : RETURN_FAIL;
            return false;
        }
        close(fds[0]);
        ready_fd_ = fds[1];
        setsid();
        return true;
    }

    // The volume is there (code 0) or will not be: the parent returns code.
    void tell(int code) {
        if (ready_fd_ < 0) return;
        const char word = static_cast<char>(code);
        (void)!::write(ready_fd_, &word, 1);
        close(ready_fd_);
        ready_fd_ = -1;
        if (code != 0) return;
        (void)!chdir("/");
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) close(null);
        }
    }

  private:
    int ready_fd_ = -1;
};

// The FUSE side: mounts, serves until unmounted, unmounts. False when it could not mount.
bool serve(MountBridge& bridge, const ProgramOptions& options, const std::string& device,
           Background& background) {
    std::vector<std::string> words = {"corvane", "-o",
                                      "fsname=corvane:" + device + ",subtype=corvane"};
    for (const std::string& given : options.fuse_options) {
        words.push_back("-o");
        words.push_back(given);
    }
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const fuse_operations ops = mount_operations();
    fuse* fs = fuse_new(&args, &ops, sizeof ops, &bridge);
    fuse_opt_free_args(&args);
    if (fs == nullptr) return false;
    if (fuse_mount(fs, options.mountpoint.c_str()) != 0) {
        fuse_destroy(fs);
        return false;
    }
    fuse_session* session = fuse_get_session(fs);
    fuse_set_signal_handlers(session);
    background.tell(RETURN_OK);
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(loop, 0);
    fuse_loop_cfg_set_idle_threads(loop, 10);
    fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return true;
}

} // namespace

int run_mount(const ProgramOptions& options) {
    Background background;
    int code = RETURN_OK;
    if (!background.start(options.foreground, code)) return code;

    adopt_current_thread("corvane mount");
    const std::string device = terminal_to_amiga(options.device_name);
    MountEntry entry;
    entry.device_name = device;
    entry.startup = options.startup;
    entry.handler = handler_main;
    // The handler's thread keeps the signals that end the mount blocked, so they reach the
    // thread that waits in FUSE's loop and wake it.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, signal_number);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    StartedHandler handler = start_handler(entry);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (handler.startup_reply.res1 == DOSFALSE) {
        std::cerr << "corvane: the handler did not start: ";
        print_dos_error(std::cerr, static_cast<LONG>(handler.startup_reply.res2));
        background.tell(RETURN_FAIL);
        return RETURN_FAIL;
    }

    // As the handler read its start-up string and chose its zone.
    MountBridge bridge(handler.node->dn_Task,
                       mount_settings(handler.process).value_or(MountSettings{}));
    const bool served = serve(bridge, options, device, background);
    if (!served) {
        std::cerr << "corvane: cannot mount on " << options.mountpoint << "\n";
        background.tell(RETURN_FAIL);
    }
    // Programs may still have held files when the volume went (Ctrl-C, a lazy unmount).
    if (size_t left = bridge.close_all())
        std::cerr << "corvane: closed " << left << " file(s) still open\n";
    PacketResult died = bridge.dos().Die();
    if (died.res1 == DOSFALSE && !process_has_ended(handler.process)) {
        std::cerr << "corvane: the handler refused to end: ";
        print_dos_error(std::cerr, static_cast<LONG>(died.res2));
        std::_Exit(RETURN_FAIL);
    }
    finish_handler(handler);
    return served ? RETURN_OK : RETURN_FAIL;
}
