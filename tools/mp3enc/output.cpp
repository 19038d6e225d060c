#include "output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "stop.h"
#include "text.h"

namespace mp3enc {

namespace {

constexpr size_t kBuffer = 1 << 16;

// Gives a folder that can be joined or opened in each case: "a" gives ".", "/a" gives "/", "x/a"
// gives "x".
std::string dir_of(const std::string &p) {
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string base_of(const std::string &p) {
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Opens, retrying when a signal interrupts (a FIFO blocks until a reader
// comes) unless the signal asks to stop.
int open_retrying(const std::string &p, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
        throw_if_stopped();
    }
}

// The file an open descriptor refers to, as the kernel resolved it.
std::string fd_path(int fd) {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The start of the temporaries' names for a target: ".NAME." when the
// whole name fits in what the folder accepts, else a prefix of NAME and a
// hash of all of it, so that any name the file system takes works.
std::string temp_stem(const std::string &dir, const std::string &name) {
    long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (max <= 0) max = 255;
    const size_t room = static_cast<size_t>(max) - std::strlen("..123456789.part");
    std::string stem = ".";
    if (name.size() <= room) return stem.append(name).append(".");
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511627211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    size_t keep = room - 17;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    return stem.append(name, 0, keep).append("~").append(hex).append(".");
}

bool digits_part(const std::string &rest) {
    const size_t n = rest.size();
    if (n <= 5 || rest.compare(n - 5, 5, ".part") != 0) return false;
    for (size_t i = 0; i + 5 < n; ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
}

}  // namespace

Output::Output(std::string path) : path_(std::move(path)) {}

Output::~Output() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    if (link_fd_ >= 0) ::close(link_fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
    if (!committed_ && created_target_) ::unlink(target_.c_str());
}

void Output::open() {
    buf_.reserve(kBuffer);
    if (path_ != "-") {
        open_file();
    } else {
        if (isatty(STDOUT_FILENO)) throw ToolError(kExitUsage, "refusing to write MP3 data to a terminal");
        fd_ = STDOUT_FILENO;
        in_place_ = true;
        struct stat st;
        int fl = fcntl(fd_, F_GETFL);
        seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && fl >= 0 && !(fl & O_APPEND);
        if (!S_ISREG(st.st_mode)) ignore_sigpipe();
    }
    base_ = seekable_ ? ::lseek(fd_, 0, SEEK_CUR) : 0;
    if (base_ < 0) {
        seekable_ = false;
        base_ = 0;
    }
}

// The file the path names: symlinks are opened by the kernel, under its
// rules for links in shared folders, and the file it reached is the target.
void Output::resolve_target() {
    target_ = path_;
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
    int fd = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // A dangling link: its file is made through it, as a write would.
        fd = open_retrying(path_, O_WRONLY | O_CREAT, 0666);
        created_target_ = fd >= 0;
    }
    if (fd < 0) throw ToolError(kExitOutput, std::string("cannot follow the symlink: ") + std::strerror(errno));
    target_ = fd_path(fd);
    ::close(fd);
    if (target_.empty()) {
        created_target_ = false;
        throw ToolError(kExitOutput, "cannot tell where the symlink leads");
    }
}

// Refuses up front what the final rename or write would fail at.
void Output::check_replaceable() {
    const std::string dir = dir_of(target_);
    struct stat ds, ts;
    if (::stat(dir.c_str(), &ds) != 0) throw ToolError(kExitOutput, std::string("cannot create: ") + std::strerror(errno));
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw ToolError(kExitOutput, "cannot write in the folder " + printable(dir) + ": " + std::strerror(errno));
    if (created_target_ || ::stat(target_.c_str(), &ts) != 0) return;
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
        throw ToolError(kExitOutput, std::string("cannot replace the file: ") + std::strerror(errno) +
                                         (errno == EACCES ? " (it is read-only to this user)" : ""));
    const uid_t me = ::geteuid();
    if ((ds.st_mode & S_ISVTX) && me != 0 && ts.st_uid != me && ds.st_uid != me)
        throw ToolError(kExitOutput, "cannot replace the file: the folder " + printable(dir) +
                                         " is sticky and the file belongs to another user");
    if (ts.st_nlink > 1) {
        link_fd_ = open_retrying(target_, O_WRONLY, 0);
        if (link_fd_ < 0) throw ToolError(kExitOutput, std::string("cannot open: ") + std::strerror(errno));
    }
}

// Leftover temporaries of this target whose run has ended (a killed run
// holds no lock on its file any more) go; those of live runs stay.
void Output::remove_stale(const std::string &dir, const std::string &stem) {
    DIR *d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0 ||
            !digits_part(name.substr(stem.size())))
            continue;
        int fd = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat a, b;
        if (::fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && a.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(::dirfd(d), name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
            a.st_ino == b.st_ino && a.st_dev == b.st_dev && ::unlinkat(::dirfd(d), name.c_str(), 0) == 0)
            notes_.push_back("removed " + printable(dir + "/" + name) + ", left by a run that was killed");
        ::close(fd);
    }
    ::closedir(d);
}

void Output::open_file() {
    // Whatever the path leads to when it is not a regular file (a device, a
    // FIFO, /dev/stdout on a pipe) is opened through the path itself.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throw ToolError(kExitOutput, "is a folder");
        fd_ = open_retrying(path_, O_WRONLY, 0);
        if (fd_ < 0) throw ToolError(kExitOutput, std::string("cannot open: ") + std::strerror(errno));
        if (isatty(fd_)) throw ToolError(kExitUsage, "refusing to write MP3 data to a terminal");
        in_place_ = true;
        if (::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) ignore_sigpipe();
        return;
    }
    resolve_target();
    check_replaceable();
    const std::string dir = dir_of(target_), stem = temp_stem(dir, base_of(target_));
    remove_stale(dir, stem);
    // Exclusive create with the mode a new file gets (0666 less the umask),
    // locked while this run lives.
    auto seed = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        seed = seed * 6364136223846793005ul + 1442695040888963407ul + static_cast<unsigned long>(getpid());
        temp_ = dir + "/" + stem + std::to_string(seed % 1000000000ul) + ".part";
        fd_ = open_retrying(temp_, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        int err = errno;
        temp_.clear();
        throw ToolError(kExitOutput, std::string("cannot create: ") + std::strerror(err));
    }
    ::flock(fd_, LOCK_EX | LOCK_NB);
    // A file replaced keeps its owner, group and mode (owner first: a
    // change of owner clears the set-id bits).
    if (!created_target_ && ::stat(target_.c_str(), &st) == 0) {
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Neither may be set here: the new file is ours.
        }
        ::fchmod(fd_, st.st_mode & 07777);
    }
    seekable_ = true;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken.
void Output::write_all(const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd_, p, n);
        if (k < 0) {
            if (errno == EINTR) {
                throw_if_stopped();
                continue;
            }
            fail(errno);
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
}

void Output::flush() {
    if (!buf_.empty()) write_all(buf_.data(), buf_.size());
    buf_.clear();
}

void Output::write(const uint8_t *p, size_t n) {
    // Buffered bytes go out before a large block is written directly, which keeps the order. The
    // buffer thus never grows past kBuffer.
    if (buf_.size() + n > kBuffer) flush();
    if (n >= kBuffer)
        write_all(p, n);
    else
        buf_.insert(buf_.end(), p, p + n);
    written_ += static_cast<int64_t>(n);
}

// A parked temporary is not locked: a run of the same target meanwhile
// would take it for a leftover, and reopening it then fails with a reason.
void Output::park() {
    finish();
    if (temp_.empty() || fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

void Output::reopen() {
    if (fd_ >= 0 || temp_.empty()) return;
    fd_ = open_retrying(temp_, O_RDWR, 0);
    if (fd_ < 0) fail(errno);
    ::flock(fd_, LOCK_EX | LOCK_NB);
    finished_ = false;
}

void Output::rewrite(int64_t at, const std::vector<uint8_t> &bytes) {
    reopen();
    flush();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t k = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, base_ + at + static_cast<int64_t>(done));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) fail(errno);
        done += static_cast<size_t>(k);
    }
}

void Output::finish() {
    flush();
    if (!temp_.empty() && !finished_ && ::fsync(fd_) != 0) fail(errno);
    finished_ = true;
}

// The stream into the target itself, which its other links share.
void Output::copy_over_links() {
    std::vector<uint8_t> chunk(kBuffer);
    int64_t at = 0;
    for (;;) {
        ssize_t k = ::pread(fd_, chunk.data(), chunk.size(), at);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) fail(errno);
        if (k == 0) break;
        for (ssize_t done = 0; done < k;) {
            ssize_t w = ::pwrite(link_fd_, chunk.data() + done, static_cast<size_t>(k - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail(errno);
            done += w;
        }
        at += k;
    }
    if (::ftruncate(link_fd_, at) != 0 || ::fsync(link_fd_) != 0) fail(errno);
}

void Output::commit() {
    reopen();
    finish();
    if (!temp_.empty()) {
        if (link_fd_ >= 0) {
            copy_over_links();
            ::close(link_fd_);
            link_fd_ = -1;
            committed_ = true;
            ::unlink(temp_.c_str());
            return;
        }
        // The rename first: the lock on the temporary holds until it has
        // its final name.
        if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
        committed_ = true;
        int fd = fd_;
        fd_ = -1;
        ::close(fd);
        // The rename itself is durable once the folder is synced.
        int dir = ::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    committed_ = true;
}

void Output::fail(int err) {
    // A reader that left ends the run as quietly as other tools do.
    if (err == EPIPE) throw ToolError(kExitOutput, "");
    throw ToolError(kExitOutput, std::string("write failed: ") + std::strerror(err ? err : EIO));
}

}  // namespace mp3enc
