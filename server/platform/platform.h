// The only header that knows the operating system. One implementation file per OS
// (platform_posix.cpp, platform_win32.cpp) provides these functions; callers never see an
// OS type.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The handle type, the "no socket" value and the address family differ by OS.
#if defined(_WIN32)
#include "platform/platform_types_win32.h"
#else
#include "platform/platform_types_posix.h"
#endif

namespace zembrola {

namespace platform {

// An IPv4 socket address as our own 16-byte value: the address bytes in network
// order as on the wire, the port in host order.
struct NetAddress {
    std::uint16_t family = ipv4_family;
    std::uint16_t port = 0;
    std::uint8_t ip[4] = {0, 0, 0, 0};
    std::uint8_t zero[8] = {};

    static NetAddress from_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                std::uint16_t port);
    // The four address bytes as one value, for equality tests and record keys.
    std::uint32_t ip_key() const;
    bool same_ip(const NetAddress& other) const { return ip_key() == other.ip_key(); }
    std::string ip_text() const; // dotted decimal
};
static_assert(sizeof(NetAddress) == 16);

[[nodiscard]] bool net_startup();
void net_cleanup();

// UDP. All sockets the server makes are non-blocking once set up.
[[nodiscard]] SocketHandle udp_create();
[[nodiscard]] bool socket_bind_any(SocketHandle handle, std::uint16_t port);
[[nodiscard]] bool bind_to(SocketHandle handle, const NetAddress& address);
[[nodiscard]] bool socket_set_nonblocking(SocketHandle handle);
[[nodiscard]] int socket_local_port(SocketHandle handle); // -1 when it cannot be read
void socket_close(SocketHandle handle);                   // shuts down both directions, then closes
// Ends the sending direction only: the peer sees the end of input, replies still come.
void tcp_shutdown_send(SocketHandle handle);
[[nodiscard]] bool udp_send_to(SocketHandle handle, const void* data, std::size_t length,
                               const NetAddress& to);

enum class ReceiveStatus { ok, nothing_waiting, failed };
// A datagram longer than `capacity` is a failure and is discarded, never cut.
[[nodiscard]] ReceiveStatus udp_receive_from(SocketHandle handle, void* buffer,
                                             std::size_t capacity, bool peek, std::size_t& length,
                                             NetAddress* from);

// What a wait watches a handle for. A failure or a hang-up is reported whatever is asked.
enum class Interest : std::uint8_t { readable = 1, writable = 2 };

// The readiness wait over a list of handles. It keeps its descriptor array from one wait
// to the next, so the main loop's wake allocates nothing once the list stopped growing.
class ReadinessWait {
public:
    ReadinessWait();
    ~ReadinessWait();
    ReadinessWait(ReadinessWait&& other) noexcept;
    ReadinessWait& operator=(ReadinessWait&& other) noexcept;
    ReadinessWait(const ReadinessWait&) = delete;
    ReadinessWait& operator=(const ReadinessWait&) = delete;

    // Waits until one of `handles` is readable or `timeout_ms` passes. Writes 1 into
    // `ready[i]` for each readable handle (and 0 otherwise); returns the number ready,
    // 0 on time-out, -1 when the wait itself failed or was interrupted by a signal.
    [[nodiscard]] int wait(std::span<const SocketHandle> handles, std::span<std::uint8_t> ready,
                           int timeout_ms);
    // The same with what each handle is watched for, entry for entry beside `handles`:
    // `ready[i]` is 1 when handle i is as asked (or has failed).
    [[nodiscard]] int wait(std::span<const SocketHandle> handles,
                           std::span<const Interest> interests, std::span<std::uint8_t> ready,
                           int timeout_ms);

private:
    struct Descriptors;
    std::unique_ptr<Descriptors> descriptors_;
};

// One wait as above with an array of its own, for callers that wait only now and then.
[[nodiscard]] int wait_readable(std::span<const SocketHandle> handles,
                                std::span<std::uint8_t> ready, int timeout_ms);

// The main loop's wait: each handle is added once, with a tag of the caller's choosing, and
// removed once; a wait hands back the tags of the readable handles. With the system backend
// (epoll on Linux) a wake costs in proportion to the handles that are ready, not to all that
// are held. The portable backend lays the same interface over ReadinessWait above, so a
// system without a better mechanism needs nothing but that one poll-like call.
class ReadinessSet {
public:
    enum class Backend { system, portable };
    using Tag = std::uint32_t;

    virtual ~ReadinessSet() = default;
    // False when the handle is held already or the system refuses it; nothing changes then.
    // A handle comes in watched for being readable.
    [[nodiscard]] virtual bool add(SocketHandle handle, Tag tag_value) = 0;
    // Watches a held handle for `what` from now on, under the tag it was added with. False
    // when the handle is not held or the system refuses; nothing changes then.
    [[nodiscard]] virtual bool watch_for(SocketHandle handle, Tag tag_value, Interest what) = 0;
    // Forgets the handle; one never added is ignored. Call it before the handle is closed.
    virtual void remove(SocketHandle handle) = 0;
    // Waits until a held handle is as watched for (or has failed) or `timeout_ms` passes.
    // Replaces the contents of `ready` with the tags of those handles, each once, and returns
    // their number: 0 on time-out, -1 when the wait failed or a signal interrupted it.
    [[nodiscard]] virtual int wait(std::vector<Tag>& ready, int timeout_ms) = 0;
    virtual std::size_t size() const = 0;
};

// The system backend falls back to the portable one where there is none, or when the
// system refuses to make one.
[[nodiscard]] std::unique_ptr<ReadinessSet>
make_readiness_set(ReadinessSet::Backend which = ReadinessSet::Backend::system);

// What reading a file gave. `missing` only when there is no such file: anything that exists but
// cannot be read (a folder, no permission, a failing read) is `failed`, with the system's
// reason as text.
enum class FileReadStatus { ok, missing, failed };
struct FileReadResult {
    FileReadStatus status = FileReadStatus::failed;
    std::string bytes;
    std::string reason; // for missing and failed
};
// A file's bytes go to `take` a piece at a time, in order, and are not kept: a file of any
// size costs one buffer. `take` returns false to stop reading (still `ok`).
[[nodiscard]] FileReadResult
read_file_in_pieces(const char* path, const std::function<bool(std::string_view piece)>& take);
// A whole file's bytes, gathered from its pieces.
[[nodiscard]] inline FileReadResult read_whole_file(const char* path) {
    std::string bytes;
    FileReadResult result = read_file_in_pieces(path, [&bytes](std::string_view piece) {
        bytes.append(piece);
        return true;
    });
    if (result.status == FileReadStatus::ok) result.bytes = std::move(bytes);
    return result;
}

// Replaces the file at `path` with `bytes` so that a reader (or a crash) finds either the old
// file or the new one whole: the bytes go to `path` + ".tmp", reach the disk, and that file
// is then renamed over `path`. Empty reason on success, else the system's reason.
[[nodiscard]] std::string replace_file(const char* path, std::string_view bytes);

// Monotonic milliseconds, wrapping at 2^32.
std::uint32_t system_tick_ms();
// The same count in 64 bits: it never wraps within a process's life.
std::uint64_t system_tick_ms_64();

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime local_time_now();
std::int64_t calendar_seconds();

// Hands memory the allocator keeps free back to the system, where it can. A crowd leaves
// its peak behind in the heap otherwise, for as long as the process runs.
void return_free_memory();

// Stop signals. The handler only records which signal came; the loop reports it. A hang-up
// (the terminal or the ssh session closed) is a stop like any other; Windows has none.
enum class StopSignal { none = 0, interrupt = 1, terminate = 2, hangup = 3 };
void install_stop_handlers();
bool stop_requested();
StopSignal take_stop_signal(); // the signal not yet reported, or none

// ---- TCP and name lookups -------------------------------------------------------------
// Plain wrappers: each makes one system call (or a fixed pair) and reports what happened;
// retries, time-outs and states belong to the callers.

[[nodiscard]] SocketHandle tcp_create();
// Binds to `address` and listens. Sets the usual listener options first, so a restarted
// server can take its port back while old connections linger.
[[nodiscard]] bool tcp_bind_listen(SocketHandle handle, const NetAddress& address, int backlog);
// One waiting connection, or no_socket when none is waiting or accepting failed. With
// `out_of_resources`, whether it failed because the process or the system has no
// descriptor or memory left for one: the browser stays waiting and the listener readable.
[[nodiscard]] SocketHandle tcp_accept(SocketHandle listener, NetAddress* peer,
                                      bool* out_of_resources = nullptr);

enum class ConnectStatus { connected, in_progress, failed };
[[nodiscard]] ConnectStatus tcp_connect(SocketHandle handle, const NetAddress& to);
// Looks (without waiting) at a connect that was in progress.
enum class ConnectCheck { connected, pending, failed, check_failed };
[[nodiscard]] ConnectCheck tcp_connect_check(SocketHandle handle);

enum class IoStatus { ok, would_block, closed, failed };
struct IoResult {
    IoStatus status;
    std::size_t bytes; // moved bytes when status is ok
};
// Never raises a broken-pipe signal. `closed` only comes from a receive: the peer's end.
[[nodiscard]] IoResult tcp_send(SocketHandle handle, const void* data, std::size_t length);
[[nodiscard]] IoResult tcp_receive(SocketHandle handle, void* buffer, std::size_t capacity);

[[nodiscard]] bool socket_local_address(SocketHandle handle, NetAddress& address);
// The system's reason for the last socket call of this thread that failed, as text; read it
// before any other call.
std::string last_socket_error();

// Strict dotted-quad text to address bytes; false for anything else.
[[nodiscard]] bool parse_ipv4(const char* text, std::uint8_t (&ip)[4]);
// Dotted text of the address bytes, or the empty text when the library gives none.
std::string ipv4_to_text(const std::uint8_t (&ip)[4]);

// Blocking look-ups for a worker thread. The first IPv4 address of `name`; the official
// name of an address. False when there is no answer.
[[nodiscard]] bool resolve_ipv4_blocking(const char* name, std::uint8_t (&ip)[4]);
[[nodiscard]] bool reverse_resolve_blocking(const std::uint8_t (&ip)[4], std::string& name);
// Per-thread set-up of the socket layer for a worker thread, and its release.
[[nodiscard]] bool net_thread_startup();
void net_thread_cleanup();

} // namespace platform

} // namespace zembrola
