#pragma once
// The network side of the simulated printer: an RFC 2217 server on 127.0.0.1 that takes one
// client at a time and carries the line's bytes to and from the printer model. This is its
// socket loop; the console commands, the port's state and the pacing of the line are units of
// their own. Single-threaded: Run() does everything on the calling thread; only Post() may be
// called from elsewhere.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "LinePacer.h"
#include "PortState.h"
#include "PrinterModel.h"
#include "SimLog.h"
#include "platform/Clock.h"
#include "rfc2217/TelnetCodec.h"
#include "rfc2217/TelnetOptions.h"

namespace brenvo::sim {

// The most the simulator holds for its client: bytes on their way to the printer, replies the
// printer has not sent yet, and encoded bytes that have not reached the client, whether the
// socket has not taken them or holds them in its send queue (which grows to megabytes for a
// client that does not read). A client that sends and never reads is dropped beyond it, rather
// than having its replies kept without end.
inline constexpr std::size_t kClientQueueLimit = std::size_t{1} << 20;

struct ServerOptions {
    std::uint16_t port = 0;  // 0: any free port
    bool pace = false;       // move bytes at the line speed
    // For this long after a client's connection ends, a new client is turned away as while one
    // is connected: a one-client serial server that has not yet seen the old connection end, on
    // a slow link or under load. 0: the port is free again at once.
    platform::Millis refuseAfterClose = 0;
    // The fastest speed the port's line runs at: a request above it is answered with it, as a
    // server whose line cannot go faster does. None: every speed asked for.
    std::optional<std::uint32_t> maxSpeed{};
};

class Rfc2217Server {
public:
    using EventSink = std::function<void(std::string_view)>;

    Rfc2217Server(PrinterModel& printer, platform::Clock& clock, SimLog& log, ServerOptions options,
                  EventSink onEvent = {});
    ~Rfc2217Server();
    Rfc2217Server(const Rfc2217Server&) = delete;
    Rfc2217Server& operator=(const Rfc2217Server&) = delete;

    // Binds 127.0.0.1 and listens; false with `error` set when that fails.
    bool Listen(std::string& error);
    std::uint16_t Port() const { return port_; }
    std::string Url() const;

    // Lines read from `fd` steer the printer: on, off, status, quit. Its end of file only ends
    // the reading; the descriptor stays the caller's.
    void AddControlFd(int fd);
    // The same commands from any thread.
    void Post(std::string command);
    // Lines go to `handler` before the console, and only on to it when the handler says it did
    // not take them: commands of a queue's technician.
    void SetCommandHandler(std::function<bool(std::string_view)> handler);
    bool ClientConnected() const { return clientFd_ >= 0; }

    // Serves until a quit command, or until `stopWhen` (asked once a turn) says so.
    void Run(const std::function<bool()>& stopWhen = {});

    // Nothing of the printer's is still waiting to go out to the client.
    bool OutputDrained() const;

private:
    void Turn(int maxWaitMs);
    int NextWaitMs(int maxWaitMs);
    void Accept();
    // False once nothing more is to be had now (or the client is gone).
    bool ReadClient();
    void WriteClient();
    void DropClient(std::string_view why);
    // Drops the client when more than kClientQueueLimit is held for it; true when it did.
    bool DropOverfullClient();
    // Bytes the client's socket holds that have not reached the client.
    std::size_t SocketQueued() const;
    void HandleCommand(std::string_view line);
    void HandlePosted();

    void HandleEvents(std::vector<rfc2217::TelnetEvent>& events);
    void HandleOption(std::uint8_t verb, std::uint8_t option);
    void HandleComPort(const rfc2217::ComPortMessage& message);

    void PumpPrinter();
    void PumpToPrinter();
    void PumpToClient();

    void Event(std::string_view text);

    PrinterModel& printer_;
    platform::Clock& clock_;
    SimLog& log_;
    ServerOptions options_;
    EventSink onEvent_;
    Console console_;
    std::function<bool(std::string_view)> commandHandler_;
    PortState portState_;
    LinePacer pacer_;

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    int clientFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    std::vector<LineReader> controls_;
    std::mutex postedMutex_;
    std::vector<std::string> posted_;

    // Per connection.
    rfc2217::TelnetDecoder decoder_;
    rfc2217::TelnetOptions negotiation_;
    Bytes outBuffer_;  // encoded, waiting for the socket

    bool lastCts_;
    // When the last client's connection ended, once one has.
    std::optional<platform::Millis> clientLeftAt_;
};

}  // namespace brenvo::sim
