/*
 * Wraps the POSIX socket, file, clock and signal calls behind the types of the platform header, so
 * callers see a status value, a bool or a text instead of errno. Addresses pass through one pair
 * of converters on their way to and from the kernel. Failures are sorted straight after the system
 * call, while errno still belongs to it. The shared state is two signal flags: a handler sets the
 * first, the loop polls it, and the second keeps a stop from being reported twice. Install the
 * handlers before relying on the stop functions, and run the network start-up before writing to
 * peers or pipes that may close.
 */
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace zembrola {

namespace platform {

// from_sockaddr leaves the family at its default, so that default has to be the system's own
// value.
static_assert(ipv4_family == AF_INET);
static_assert(no_socket < 0, "descriptors are never negative");

namespace {

// Holds the StopSignal as a number, 0 meaning no stop. A handler may interrupt the program between
// two instructions, hence the volatile sig_atomic_t.
volatile std::sig_atomic_t quit_requested = 0;
// Set by the first take_stop_signal that finds a stop, and never cleared.
volatile std::sig_atomic_t g_stop_reported = 0;

// The address bytes are in network order on both sides and are copied as they stand; the port
// alone is swapped. Port 80 (0x0050) must lie in memory as 00 50, which htons ensures on either
// byte order.
sockaddr_in to_sockaddr(const NetAddress& a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(a.port);
    std::memcpy(&s.sin_addr.s_addr, a.ip, 4);
    return s;
}

NetAddress from_sockaddr(const sockaddr_in& s) {
    NetAddress a;
    a.port = ntohs(s.sin_port);
    std::memcpy(a.ip, &s.sin_addr.s_addr, 4);
    return a;
}

// Runs in signal context, so it does no more than store a number: logging, locking or allocating
// here could deadlock with the code it interrupted. A later signal overwrites the kind.
extern "C" void on_stop_signal(int signal_number) {
    StopSignal kind = StopSignal::interrupt;
    if (signal_number == SIGTERM) kind = StopSignal::terminate;
    if (signal_number == SIGHUP) kind = StopSignal::hangup;
    quit_requested = static_cast<int>(kind);
}

} // namespace

// The setting holds for the whole process. The socket sends here also pass MSG_NOSIGNAL, but a
// plain write, such as the one in write_stdout, has no such flag and depends on this to get an
// error back from a closed pipe.
bool net_startup() {
    // A peer that closes a TCP connection must not kill the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void net_cleanup() {}

SocketHandle udp_create() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    return fd < 0 ? no_socket : fd;
}

// With port 0 the kernel picks a free port, which socket_local_port can then read back.
bool socket_bind_any(SocketHandle handle, std::uint16_t port) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_ANY);
    s.sin_port = htons(port);
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0;
}

bool bind_to(SocketHandle handle, const NetAddress& address) {
    const sockaddr_in s = to_sockaddr(address);
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0;
}

// The present flags are read first and written back with the new one added; setting O_NONBLOCK
// alone would clear the others.
bool socket_set_nonblocking(SocketHandle handle) {
    const int flags = ::fcntl(handle, F_GETFL, 0);
    return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

int socket_local_port(SocketHandle handle) {
    sockaddr_in s{};
    socklen_t len = sizeof s;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&s), &len) != 0) return -1;
    return ntohs(s.sin_port);
}

// The result of the shutdown is ignored: it fails on a socket that was never connected, and the
// descriptor must be released all the same.
void socket_close(SocketHandle handle) {
    ::shutdown(handle, SHUT_RDWR);
    ::close(handle);
}

void tcp_shutdown_send(SocketHandle handle) { ::shutdown(handle, SHUT_WR); }

bool udp_send_to(SocketHandle handle, const void* data, std::size_t length, const NetAddress& to) {
    const sockaddr_in s = to_sockaddr(to);
    // An empty datagram is legal and returns 0, so success is tested as not negative.
    return ::sendto(handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s),
                    sizeof s) >= 0;
}

void return_free_memory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

ReceiveStatus udp_receive_from(SocketHandle handle, void* buffer, std::size_t capacity, bool peek,
                               std::size_t& length, NetAddress* from) {
    sockaddr_in s{};
    socklen_t slen = sizeof s;
    // MSG_TRUNC makes the kernel report the datagram's real size, so an over-long
    // datagram can be refused instead of handed out cut.
    const int flags = MSG_TRUNC | (peek ? MSG_PEEK : 0);
    const ssize_t n =
        ::recvfrom(handle, buffer, capacity, flags, reinterpret_cast<sockaddr*>(&s), &slen);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveStatus::nothing_waiting
                                                       : ReceiveStatus::failed;
    }
    // With a capacity of 1024 and a datagram of 1500 bytes, n is 1500 and the buffer holds just
    // the first 1024. `length` and `from` are written on success alone, so callers must not read
    // them after another status.
    if (static_cast<std::size_t>(n) > capacity) return ReceiveStatus::failed;
    length = static_cast<std::size_t>(n);
    if (from != nullptr) *from = from_sockaddr(s);
    return ReceiveStatus::ok;
}

struct ReadinessWait::Descriptors {
    std::vector<pollfd> fds;
};

ReadinessWait::ReadinessWait() : descriptors_(std::make_unique<Descriptors>()) {}
// The destructor and the moves are defaulted here because unique_ptr needs the complete
// Descriptors type, which the header merely declares.
ReadinessWait::~ReadinessWait() = default;
ReadinessWait::ReadinessWait(ReadinessWait&& other) noexcept = default;
ReadinessWait& ReadinessWait::operator=(ReadinessWait&& other) noexcept = default;

int ReadinessWait::wait(std::span<const SocketHandle> handles, std::span<std::uint8_t> ready,
                        int timeout_ms) {
    // The empty interest list makes the full version watch every handle for reading.
    return wait(handles, {}, ready, timeout_ms);
}

int ReadinessWait::wait(std::span<const SocketHandle> handles, std::span<const Interest> interests,
                        std::span<std::uint8_t> ready, int timeout_ms) {
    if (!descriptors_) descriptors_ = std::make_unique<Descriptors>(); // after a move
    std::vector<pollfd>& fds = descriptors_->fds;
    fds.resize(handles.size()); // never shrinks the storage
    for (std::size_t i = 0; i < handles.size(); ++i) {
        // A handle without an entry beside it is watched for reading.
        const Interest what = i < interests.size() ? interests[i] : Interest::readable;
        const short events = what == Interest::writable ? POLLOUT : POLLIN;
        fds[i] = pollfd{handles[i], events, 0};
    }
    // poll is not resumed after a handled signal: it returns -1 with EINTR, so a stop signal wakes
    // the loop even with a long time-out.
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    // Every entry is written, also on a time-out or a failure, so no mark from an earlier wait
    // survives. POLLERR and POLLHUP arrive unasked and count as ready, so that the caller's next
    // call on the handle meets the error.
    for (std::size_t i = 0; i < handles.size() && i < ready.size(); ++i)
        ready[i] = n > 0 && (fds[i].revents & (fds[i].events | POLLERR | POLLHUP)) != 0 ? 1 : 0;
    return n < 0 ? -1 : n;
}

int wait_readable(std::span<const SocketHandle> handles, std::span<std::uint8_t> ready,
                  int timeout_ms) {
    ReadinessWait once;
    return once.wait(handles, ready, timeout_ms);
}

// `take` sees pieces of at most 8192 bytes; a regular file of 20000 bytes normally comes as 8192,
// 8192 and 3616. An empty file gives `ok` without a call to `take`. The view points into the local
// buffer, so `take` must copy what it wants to keep.
FileReadResult read_file_in_pieces(const char* path,
                                   const std::function<bool(std::string_view piece)>& take) {
    FileReadResult result;
    const auto fail = [&result](int error) {
        result.status = error == ENOENT ? FileReadStatus::missing : FileReadStatus::failed;
        result.reason = std::strerror(error);
        return result;
    };
    int fd = -1;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    struct stat info {};
    // A folder opens for reading here; only its first read would say what it is.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(EISDIR);
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            // The file was opened, so it exists; passing ENOENT on would make `fail` report it as
            // missing.
            return fail(error == ENOENT ? EIO : error);
        }
        if (!take(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
    }
    ::close(fd);
    result.status = FileReadStatus::ok;
    return result;
}

// The order is what keeps the old file whole: write, fsync, close, then rename. The temporary file
// sits in the same folder because rename replaces atomically only within one file system.
std::string replace_file(const char* path, std::string_view bytes) {
    const std::string temporary = std::string(path) + ".tmp";
    // Made new, never opened through a link someone placed there: the server may run with
    // rights the folder's other users lack. A leftover (a crash, a link) is removed first,
    // which removes a link itself, never what it points to.
    const auto create = [&temporary] {
        int made = -1;
        do {
            made = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
        } while (made < 0 && errno == EINTR);
        return made;
    };
    int fd = create();
    // One retry, and just for a name already taken. If the unlink or the second attempt fails,
    // errno holds that newer reason for the return below.
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = create();
    if (fd < 0) return std::strerror(errno);
    // The error comes in by value, read before close and unlink can overwrite errno.
    const auto fail = [fd, &temporary](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::string(std::strerror(error));
    };
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A write may take part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    // Renamed before it reached the disk, a crash could leave an empty file in its place.
    if (::fsync(fd) != 0) return fail(errno);
    // `fail` is not used from here on: it would close the descriptor again, and by then another
    // thread might have been given the same number.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::strerror(error);
    }
    if (::rename(temporary.c_str(), path) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::strerror(error);
    }
    return {};
}

std::uint64_t system_tick_ms_64() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12000 + 345 = 12345; the fraction of a millisecond is dropped.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// The cast keeps the low 32 bits, which wrap after about 49.7 days. Compare ticks by unsigned
// subtraction: from 4294967290 to 5 it gives 11, the true distance.
std::uint32_t system_tick_ms() { return static_cast<std::uint32_t>(system_tick_ms_64()); }

LocalTime local_time_now() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    // Seconds and milliseconds come from one reading of the clock, so they cannot fall on
    // different sides of a second's turn.
    const time_t seconds = tv.tv_sec;
    tm parts{};
    ::localtime_r(&seconds, &parts);
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return LocalTime{parts.tm_year + 1900,
                     parts.tm_mon + 1,
                     parts.tm_mday,
                     parts.tm_hour,
                     parts.tm_min,
                     parts.tm_sec,
                     static_cast<int>(tv.tv_usec / 1000)};
}

std::int64_t calendar_seconds() { return static_cast<std::int64_t>(::time(nullptr)); }

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the readiness wait must return at once
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Started under nohup, the hang-up was meant to pass the server by: it stays ignored.
    struct sigaction hangup {};
    // A null new action only asks for the present one. If even that question fails, the handler is
    // installed.
    if (::sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
}

bool stop_requested() { return quit_requested != 0; }

// After an interrupt followed by further signals, the first call returns the kind stored at that
// moment and later calls return none, while stop_requested stays true.
StopSignal take_stop_signal() {
    if (quit_requested == 0 || g_stop_reported != 0) return StopSignal::none;
    g_stop_reported = 1;
    return static_cast<StopSignal>(static_cast<int>(quit_requested));
}

// ---- TCP and name lookups -------------------------------------------------------------

std::string last_socket_error() { return std::strerror(errno); }

SocketHandle tcp_create() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    return fd < 0 ? no_socket : fd;
}

bool tcp_bind_listen(SocketHandle handle, const NetAddress& address, int backlog) {
    // Here the option only lets a restarted server bind while old connections linger. A
    // Windows port must not map it to SO_REUSEADDR, which there lets a second socket bind
    // over a live listener; SO_EXCLUSIVEADDRUSE is that system's safe choice.
    const int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in s = to_sockaddr(address);
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0 &&
           ::listen(handle, backlog) == 0;
}

// On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so it needs
// socket_set_nonblocking of its own.
SocketHandle tcp_accept(SocketHandle listener, NetAddress* peer, bool* out_of_resources) {
    sockaddr_in s{};
    socklen_t len = sizeof s;
    const int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&s), &len);
    // errno means something only after a failure, so fd is tested first; on success the flag is
    // written as false.
    if (out_of_resources != nullptr)
        *out_of_resources =
            fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    if (fd < 0) return no_socket;
    if (peer != nullptr) *peer = from_sockaddr(s);
    return fd;
}

ConnectStatus tcp_connect(SocketHandle handle, const NetAddress& to) {
    const sockaddr_in s = to_sockaddr(to);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0)
        return ConnectStatus::connected;
    // An interrupted connect goes on in the background, like one that would block.
    return errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR
               ? ConnectStatus::in_progress
               : ConnectStatus::failed;
}

ConnectCheck tcp_connect_check(SocketHandle handle) {
    pollfd fd{handle, POLLOUT, 0};
    const int n = ::poll(&fd, 1, 0);
    // The look itself failed, which says nothing about the connect; hence a status apart from
    // `failed`.
    if (n < 0) return ConnectCheck::check_failed;
    if (n == 0) return ConnectCheck::pending;
    // A refused connect also reports the socket writable here; the pending error tells.
    int error = 0;
    socklen_t len = sizeof error;
    // Reading SO_ERROR also clears it, so a caller has to treat `failed` as final: a second check
    // would not find the same error.
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
        return ConnectCheck::failed;
    if ((fd.revents & POLLOUT) != 0) return ConnectCheck::connected;
    return (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? ConnectCheck::failed
                                                              : ConnectCheck::pending;
}

namespace {
// Call it directly after the failed call, before errno can change. An interrupted call moved no
// bytes and is reported like a full or empty socket: try again later.
IoResult io_failure() {
    return IoResult{errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR
                        ? IoStatus::would_block
                        : IoStatus::failed,
                    0};
}
} // namespace

// `bytes` may be less than `length`; the caller keeps the remainder and sends it later.
IoResult tcp_send(SocketHandle handle, const void* data, std::size_t length) {
    const ssize_t n = ::send(handle, data, length, MSG_NOSIGNAL);
    if (n < 0) return io_failure();
    return IoResult{IoStatus::ok, static_cast<std::size_t>(n)};
}

// The capacity must be above zero: a receive of zero bytes also returns 0 and would be taken for
// the peer's end.
IoResult tcp_receive(SocketHandle handle, void* buffer, std::size_t capacity) {
    const ssize_t n = ::recv(handle, buffer, capacity, 0);
    if (n < 0) return io_failure();
    if (n == 0) return IoResult{IoStatus::closed, 0};
    return IoResult{IoStatus::ok, static_cast<std::size_t>(n)};
}

bool socket_local_address(SocketHandle handle, NetAddress& address) {
    sockaddr_in s{};
    socklen_t len = sizeof s;
    if (handle == no_socket || ::getsockname(handle, reinterpret_cast<sockaddr*>(&s), &len) != 0 ||
        s.sin_family != AF_INET)
        return false;
    address = from_sockaddr(s);
    return true;
}

// inet_pton wants all four decimal parts, so a short form such as 127.1 is refused. `ip` is left
// alone on failure.
bool parse_ipv4(const char* text, std::uint8_t (&ip)[4]) {
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) != 1) return false;
    std::memcpy(ip, &a.s_addr, 4);
    return true;
}

std::string ipv4_to_text(const std::uint8_t (&ip)[4]) {
    in_addr a{};
    std::memcpy(&a.s_addr, ip, 4);
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &a, text, sizeof text) != nullptr ? std::string(text)
                                                                  : std::string();
}

bool resolve_ipv4_blocking(const char* name, std::uint8_t (&ip)[4]) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
    bool found = false;
    for (const addrinfo* a = answer; a != nullptr && !found; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        const auto* s = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        // Copied out before the list that owns it is freed.
        std::memcpy(ip, &s->sin_addr.s_addr, 4);
        found = true;
    }
    ::freeaddrinfo(answer);
    return found;
}

bool reverse_resolve_blocking(const std::uint8_t (&ip)[4], std::string& name) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    std::memcpy(&s.sin_addr.s_addr, ip, 4);
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name a failure; otherwise its digits would come back
    // as if they were a name. `name` is then left unchanged.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&s), sizeof s, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

// Nothing to set up per thread here; the Windows layer needs its own start-up per thread.
bool net_thread_startup() { return true; }
void net_thread_cleanup() {}

} // namespace platform

} // namespace zembrola
