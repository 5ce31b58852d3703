// The platform layer on Windows: Winsock 2 for the network, the console's control handler
// for stopping, the system's tick and local time for the clock.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 // WSAPoll, getaddrinfo and friends
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Not every SDK spells out the control code that stops ICMP "port unreachable" from
// failing the next receive on a UDP socket.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace zembrola {

namespace platform {

static_assert(ipv4_family == AF_INET);
static_assert(no_socket == INVALID_SOCKET);
static_assert(sizeof(SocketHandle) == sizeof(SOCKET));

namespace {

// Set from the console's control thread, read by the main loop.
std::atomic<int> quit_requested{0};
std::atomic<int> stop_reported{0};

// The log writes its own "\r\n"; the C library's text mode would make that "\r\r\n". Set
// before main so that the banner goes out unchanged too.
const bool binary_output = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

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

// Programs that use the layer without net_startup (the tests, the tools) still need
// Winsock started once; the server's own start-up and clean-up pair stays as it is.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

SOCKET to_socket(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// Winsock counts in int; larger buffers are passed on in int-sized pieces at most.
int clamp_length(std::size_t length) {
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

bool would_block(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS;
}

StopSignal stop_for_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return StopSignal::interrupt;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return StopSignal::terminate;
    default:
        return StopSignal::none;
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    const StopSignal kind = stop_for_console_event(event);
    if (kind == StopSignal::none) return FALSE;
    int expected = 0;
    quit_requested.compare_exchange_strong(expected, static_cast<int>(kind));
    // For a closing console, a log-off or a shut-down the system ends the process as soon
    // as this returns. Holding on lets the main loop log its lines and clean up; its exit
    // ends this thread with the process. The system does not wait past a few seconds.
    if (kind == StopSignal::terminate) ::Sleep(10000);
    return TRUE;
}

// Winsock's readiness call lives here alone, so that the wait can move to another
// mechanism without touching its callers. An empty list still waits out the time.
int poll_sockets(WSAPOLLFD* fds, std::size_t count, int timeout_ms) {
    if (count == 0) {
        ::Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        return 0;
    }
    const int n = ::WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
    return n == SOCKET_ERROR ? -1 : n;
}

} // namespace

bool net_startup() {
    (void)binary_output;
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void net_cleanup() { ::WSACleanup(); }

SocketHandle udp_create() {
    if (!winsock_ready()) return no_socket;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return no_socket;
    // Otherwise a datagram sent to a closed port makes the next receive fail, and a
    // client that went away would break the socket that served it.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
               nullptr);
    return static_cast<SocketHandle>(s);
}

bool socket_bind_any(SocketHandle handle, std::uint16_t port) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_ANY);
    s.sin_port = htons(port);
    return ::bind(to_socket(handle), reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0;
}

bool bind_to(SocketHandle handle, const NetAddress& address) {
    const sockaddr_in s = to_sockaddr(address);
    return ::bind(to_socket(handle), reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0;
}

bool socket_set_nonblocking(SocketHandle handle) {
    u_long on = 1;
    return ::ioctlsocket(to_socket(handle), FIONBIO, &on) == 0;
}

int socket_local_port(SocketHandle handle) {
    sockaddr_in s{};
    int len = sizeof s;
    if (::getsockname(to_socket(handle), reinterpret_cast<sockaddr*>(&s), &len) != 0) return -1;
    return ntohs(s.sin_port);
}

void socket_close(SocketHandle handle) {
    ::shutdown(to_socket(handle), SD_BOTH);
    ::closesocket(to_socket(handle));
}

void tcp_shutdown_send(SocketHandle handle) { ::shutdown(to_socket(handle), SD_SEND); }

bool udp_send_to(SocketHandle handle, const void* data, std::size_t length, const NetAddress& to) {
    if (length > static_cast<std::size_t>(INT_MAX)) return false;
    const sockaddr_in s = to_sockaddr(to);
    return ::sendto(to_socket(handle), static_cast<const char*>(data), static_cast<int>(length), 0,
                    reinterpret_cast<const sockaddr*>(&s), sizeof s) != SOCKET_ERROR;
}

void return_free_memory() { (void)::HeapCompact(::GetProcessHeap(), 0); }

ReceiveStatus udp_receive_from(SocketHandle handle, void* buffer, std::size_t capacity, bool peek,
                               std::size_t& length, NetAddress* from) {
    sockaddr_in s{};
    int slen = sizeof s;
    // A datagram longer than the buffer fails with WSAEMSGSIZE rather than arriving cut;
    // without peek it is gone, with peek it stays queued, as on the other systems.
    const int n = ::recvfrom(to_socket(handle), static_cast<char*>(buffer), clamp_length(capacity),
                             peek ? MSG_PEEK : 0, reinterpret_cast<sockaddr*>(&s), &slen);
    if (n == SOCKET_ERROR) {
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? ReceiveStatus::nothing_waiting
                                                     : ReceiveStatus::failed;
    }
    length = static_cast<std::size_t>(n);
    if (from != nullptr) *from = from_sockaddr(s);
    return ReceiveStatus::ok;
}

struct ReadinessWait::Descriptors {
    std::vector<WSAPOLLFD> fds;
};

ReadinessWait::ReadinessWait() : descriptors_(std::make_unique<Descriptors>()) {}
ReadinessWait::~ReadinessWait() = default;
ReadinessWait::ReadinessWait(ReadinessWait&& other) noexcept = default;
ReadinessWait& ReadinessWait::operator=(ReadinessWait&& other) noexcept = default;

int ReadinessWait::wait(std::span<const SocketHandle> handles, std::span<std::uint8_t> ready,
                        int timeout_ms) {
    return wait(handles, {}, ready, timeout_ms);
}

int ReadinessWait::wait(std::span<const SocketHandle> handles, std::span<const Interest> interests,
                        std::span<std::uint8_t> ready, int timeout_ms) {
    if (!descriptors_) descriptors_ = std::make_unique<Descriptors>(); // after a move
    std::vector<WSAPOLLFD>& fds = descriptors_->fds;
    fds.resize(handles.size()); // never shrinks the storage
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const Interest what = i < interests.size() ? interests[i] : Interest::readable;
        const short events = what == Interest::writable ? POLLWRNORM : POLLRDNORM;
        fds[i] = WSAPOLLFD{to_socket(handles[i]), events, 0};
    }
    const int n = poll_sockets(fds.data(), fds.size(), timeout_ms);
    for (std::size_t i = 0; i < handles.size() && i < ready.size(); ++i)
        ready[i] = n > 0 && (fds[i].revents & (fds[i].events | POLLERR | POLLHUP)) != 0 ? 1 : 0;
    return n < 0 ? -1 : n;
}

int wait_readable(std::span<const SocketHandle> handles, std::span<std::uint8_t> ready,
                  int timeout_ms) {
    ReadinessWait once;
    return once.wait(handles, ready, timeout_ms);
}

FileReadResult read_file_in_pieces(const char* path,
                                   const std::function<bool(std::string_view piece)>& take) {
    FileReadResult result;
    const auto fail = [&result](int error) {
        result.status = error == ENOENT ? FileReadStatus::missing : FileReadStatus::failed;
        result.reason = std::strerror(error);
        return result;
    };
    // Binary mode: line breaks arrive as the bytes in the file.
    const int fd = ::_open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) return fail(errno);
    struct _stat info {};
    if (::_fstat(fd, &info) == 0 && (info.st_mode & _S_IFDIR) != 0) {
        ::_close(fd);
        return fail(EISDIR);
    }
    char buffer[8192];
    for (;;) {
        const int got = ::_read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            const int error = errno;
            ::_close(fd);
            return fail(error == ENOENT ? EIO : error);
        }
        if (!take(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
    }
    ::_close(fd);
    result.status = FileReadStatus::ok;
    return result;
}

namespace {

std::string system_error_text(DWORD error) {
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                         0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

} // namespace

std::string replace_file(const char* path, std::string_view bytes) {
    const std::string temporary = std::string(path) + ".tmp";
    // Made new, never opened through a link someone placed there; a leftover (a crash, a
    // link) is deleted first, which deletes a link itself, never what it points to.
    const auto create = [&temporary] {
        return ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    HANDLE file = create();
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS &&
        ::DeleteFileA(temporary.c_str()))
        file = create();
    if (file == INVALID_HANDLE_VALUE) return system_error_text(::GetLastError());
    const auto fail = [file, &temporary](DWORD error) {
        ::CloseHandle(file);
        ::DeleteFileA(temporary.c_str());
        return system_error_text(error);
    };
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD put = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &put, nullptr)) return fail(::GetLastError());
        bytes.remove_prefix(put);
    }
    // Renamed before it reached the disk, a crash could leave an empty file in its place.
    if (!::FlushFileBuffers(file)) return fail(::GetLastError());
    ::CloseHandle(file);
    if (!::MoveFileExA(temporary.c_str(), path,
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileA(temporary.c_str());
        return system_error_text(error);
    }
    return {};
}

std::uint32_t system_tick_ms() { return static_cast<std::uint32_t>(::GetTickCount()); }

std::uint64_t system_tick_ms_64() { return static_cast<std::uint64_t>(::GetTickCount64()); }

LocalTime local_time_now() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::int64_t calendar_seconds() { return static_cast<std::int64_t>(::_time64(nullptr)); }

void install_stop_handlers() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

bool stop_requested() { return quit_requested.load() != 0; }

StopSignal take_stop_signal() {
    const int requested = quit_requested.load();
    if (requested == 0 || stop_reported.exchange(1) != 0) return StopSignal::none;
    return static_cast<StopSignal>(requested);
}

// ---- TCP and name lookups -------------------------------------------------------------

SocketHandle tcp_create() {
    if (!winsock_ready()) return no_socket;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? no_socket : static_cast<SocketHandle>(s);
}

std::string last_socket_error() {
    return system_error_text(static_cast<DWORD>(::WSAGetLastError()));
}

bool tcp_bind_listen(SocketHandle handle, const NetAddress& address, int backlog) {
    // Here SO_REUSEADDR would let a second socket bind over a live listener; the exclusive
    // option refuses that, and a restarted server still gets its port back.
    BOOL on = TRUE;
    ::setsockopt(to_socket(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on);
    const sockaddr_in s = to_sockaddr(address);
    return ::bind(to_socket(handle), reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0 &&
           ::listen(to_socket(handle), backlog) == 0;
}

SocketHandle tcp_accept(SocketHandle listener, NetAddress* peer, bool* out_of_resources) {
    sockaddr_in s{};
    int len = sizeof s;
    const SOCKET accepted = ::accept(to_socket(listener), reinterpret_cast<sockaddr*>(&s), &len);
    if (out_of_resources != nullptr) {
        const int error = accepted == INVALID_SOCKET ? ::WSAGetLastError() : 0;
        *out_of_resources = error == WSAEMFILE || error == WSAENOBUFS;
    }
    if (accepted == INVALID_SOCKET) return no_socket;
    if (peer != nullptr) *peer = from_sockaddr(s);
    return static_cast<SocketHandle>(accepted);
}

ConnectStatus tcp_connect(SocketHandle handle, const NetAddress& to) {
    const sockaddr_in s = to_sockaddr(to);
    if (::connect(to_socket(handle), reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0)
        return ConnectStatus::connected;
    return would_block(::WSAGetLastError()) ? ConnectStatus::in_progress : ConnectStatus::failed;
}

ConnectCheck tcp_connect_check(SocketHandle handle) {
    // select, not WSAPoll: some Windows versions never report a refused connect to WSAPoll.
    // A failed connect shows in the exception set, a finished one in the write set.
    const SOCKET s = to_socket(handle);
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval now{0, 0};
    const int n = ::select(0, nullptr, &writable, &failed, &now);
    if (n == SOCKET_ERROR) return ConnectCheck::check_failed;
    if (n == 0) return ConnectCheck::pending;
    int error = 0;
    int len = sizeof error;
    if (FD_ISSET(s, &failed) ||
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0 ||
        error != 0)
        return ConnectCheck::failed;
    return FD_ISSET(s, &writable) ? ConnectCheck::connected : ConnectCheck::pending;
}

namespace {
IoResult io_failure() {
    return IoResult{would_block(::WSAGetLastError()) ? IoStatus::would_block : IoStatus::failed, 0};
}
} // namespace

IoResult tcp_send(SocketHandle handle, const void* data, std::size_t length) {
    const int n =
        ::send(to_socket(handle), static_cast<const char*>(data), clamp_length(length), 0);
    if (n == SOCKET_ERROR) return io_failure();
    return IoResult{IoStatus::ok, static_cast<std::size_t>(n)};
}

IoResult tcp_receive(SocketHandle handle, void* buffer, std::size_t capacity) {
    const int n = ::recv(to_socket(handle), static_cast<char*>(buffer), clamp_length(capacity), 0);
    if (n == SOCKET_ERROR) return io_failure();
    if (n == 0) return IoResult{IoStatus::closed, 0};
    return IoResult{IoStatus::ok, static_cast<std::size_t>(n)};
}

bool socket_local_address(SocketHandle handle, NetAddress& address) {
    sockaddr_in s{};
    int len = sizeof s;
    if (handle == no_socket ||
        ::getsockname(to_socket(handle), reinterpret_cast<sockaddr*>(&s), &len) != 0 ||
        s.sin_family != AF_INET)
        return false;
    address = from_sockaddr(s);
    return true;
}

// By hand rather than InetPton, so that both systems take exactly the same texts: four
// decimal parts of at most 255, no leading zeros, nothing around them.
bool parse_ipv4(const char* text, std::uint8_t (&ip)[4]) {
    if (text == nullptr) return false;
    std::uint8_t parts[4] = {};
    int part = 0;
    int digits = 0;
    unsigned value = 0;
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (digits > 0 && value == 0) return false; // a leading zero
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (++digits > 3 || value > 255) return false;
        } else if (c == '.' || c == '\0') {
            if (digits == 0 || part > 3) return false;
            parts[part++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
            if (c == '\0') break;
        } else {
            return false;
        }
    }
    if (part != 4) return false;
    std::memcpy(ip, parts, 4);
    return true;
}

std::string ipv4_to_text(const std::uint8_t (&ip)[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

bool resolve_ipv4_blocking(const char* name, std::uint8_t (&ip)[4]) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (!winsock_ready()) return false;
    if (::getaddrinfo(name, nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
    bool found = false;
    for (const addrinfo* a = answer; a != nullptr && !found; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        const auto* s = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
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
    if (!winsock_ready()) return false;
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&s), sizeof s, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

// Winsock counts its users; a worker thread takes and gives back a reference of its own.
bool net_thread_startup() {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void net_thread_cleanup() { ::WSACleanup(); }

} // namespace platform

} // namespace zembrola
