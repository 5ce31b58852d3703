// One non-blocking IPv4 datagram socket with one remembered peer. Registers itself in
// the registry's `udp_sockets` for its whole life and its handle in `socket_table` once
// open, so the main loop's single wait can set `readable`. Owns its socket.
#pragma once

#include "base/log.h"
#include "platform/platform.h"
#include "platform/unique_socket.h"
#include "transport/socket_registry.h"
#include "transport/socket_watch.h"

#include <cstddef>
#include <string>

namespace zembrola {

class UdpSocket {
public:
    UdpSocket(SocketRegistry& registry, Log& log);
    virtual ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // 0 on success, 1 on failure. Port 0 lets the system choose; `port` then holds it.
    // A socket that cannot be bound stays held (unwatched) until destruction; one that
    // cannot be made non-blocking is closed, since it would stall the only thread.
    [[nodiscard]] virtual int open(int requested_port);
    virtual int local_port() const { return port; }
    virtual int set_peer(const platform::NetAddress& address);
    // 1 when the port is 0 (it is set all the same).
    virtual int set_peer_port(int peer_port);
    // One datagram to `peer`: 0 on success, 1 when the socket layer reports an error.
    virtual int send(const void* data, std::size_t length);
    // One datagram of at most `length` bytes. Clears `readable` first. On success stores the
    // byte count in `length` and the sender in `*sender`; on failure (nothing waiting, too
    // long, an error) returns 1 and leaves both alone. Too long means discarded, never cut.
    [[nodiscard]] virtual int receive(void* buffer, std::size_t& length, bool peek,
                                      platform::NetAddress* sender);
    virtual bool has_data() const { return readable; }

    // Same IPv4 address as `peer`; ports are not compared.
    bool same_peer_ip(const platform::NetAddress& address) const { return peer.same_ip(address); }

    // True while the readiness wait watches the socket: an open one is not watched when
    // the handle table was full, and the wait never reports its datagrams.
    bool watched() const { return static_cast<bool>(watch_); }

    // The socket, or no_socket before `open` or after it failed to create one.
    platform::SocketHandle handle() const { return socket_.get(); }
    // Why the last `open` failed, in the system's words; empty after one that worked.
    const std::string& open_failure() const { return open_failure_; }

    int port = 0;
    bool readable = false;
    bool ready_listed = false; // in the registry's list of ready sockets, not yet taken
    platform::NetAddress peer;
    // What owns this socket, for a loop that is handed the socket by a wait and must find
    // its owner; this layer never looks at it.
    void* owner = nullptr;

protected:
    SocketRegistry& registry_;
    Log& log_;

private:
    platform::UniqueSocket socket_;
    SocketWatch watch_; // after the socket: leaves the table before the socket closes
    std::string open_failure_;
};

} // namespace zembrola
