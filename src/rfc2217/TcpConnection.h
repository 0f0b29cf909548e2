#pragma once
// The TCP connection under a network serial port: connecting within a time-out, and moving
// bytes with sends that give up at a deadline or when interrupted. It knows nothing of telnet.
//
// Thread contract: one thread receives while others send (sends are serialised by the caller);
// Interrupt(), ClearInterrupt() and Stop() may be called from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "rfc2217/NetworkAddress.h"

namespace brenvo::rfc2217 {

// Why a connection could not be made, for the trace: each asks the technician for something else.
enum class ConnectFailure {
    NameLookup,   // the host name has no address, or the lookup did not finish in time
    Refused,      // the host answered, but nothing listens on that port
    TimedOut,     // no answer within the connect time-out
    Unreachable,  // no route, network down, or another local error
};

const char* Describe(ConnectFailure failure);

enum class SendStatus {
    Sent,         // every byte was taken by the system
    TimedOut,     // the deadline passed first
    Interrupted,  // Interrupt() was called while the send had to wait
    Failed,       // the connection is broken, or Stop() was called
};

class TcpConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects to the first address of the host that answers before `deadline`; null, with
    // `failure` set, when none does.
    static std::unique_ptr<TcpConnection> Connect(const NetworkPortAddress& address,
                                                  Deadline deadline, ConnectFailure& failure);

    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Sends all of `bytes`, waiting for room in the socket until `deadline`. With
    // `interruptible`, a pending Interrupt() ends a wait for room (`sent` says how far it got).
    SendStatus Send(std::span<const std::uint8_t> bytes, Deadline deadline, bool interruptible,
                    std::size_t& sent);

    // Waits for bytes and stores up to `buffer.size()`; 0 once the peer has closed, the
    // connection failed or Stop() was called. `taking`, when given, is called once bytes are
    // there and before they are taken out of the socket.
    std::size_t Receive(std::span<std::uint8_t> buffer, const std::function<void()>& taking = {});

    // Whether bytes wait in the socket that no Receive() has taken yet.
    bool Readable() const;

    // Makes interruptible sends give up instead of waiting, until ClearInterrupt().
    void Interrupt();
    void ClearInterrupt();

    // Ends Receive() and every send for good; used before destruction.
    void Stop();

private:
    TcpConnection(int socketFd, int stopFd, int interruptFd);

    const int fd_;
    const int stopFd_;
    const int interruptFd_;
};

}  // namespace brenvo::rfc2217
