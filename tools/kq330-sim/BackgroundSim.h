#pragma once
// One simulated printer served on a thread of its own, for the tests, benchmarks and anything
// else that runs the simulator inside its own process rather than as kq330-sim.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "PrinterModel.h"
#include "Rfc2217Server.h"
#include "SimConfig.h"
#include "SimLog.h"
#include "Technician.h"
#include "platform/Clock.h"

namespace brenvo::sim {

class BackgroundSim {
public:
    // `log`, when given, gets the simulator's log; it must outlive this object, and is written
    // from the serving thread while it runs.
    explicit BackgroundSim(PrinterProfile profile = {}, FaultScript faults = {},
                           ServerOptions options = {}, std::ostream* log = nullptr);
    ~BackgroundSim();  // Stop()
    BackgroundSim(const BackgroundSim&) = delete;
    BackgroundSim& operator=(const BackgroundSim&) = delete;

    // Plays a queue of printers rather than the one printer, worked by a technician with these
    // pauses; called before Start.
    void UseQueue(std::vector<QueuedPrinter> printers, TechnicianPauses pauses = {});

    // Listens on 127.0.0.1 and serves from a new thread; false with `error` set when it cannot.
    bool Start(std::string& error);
    // Ends the serving thread; the printer may still be looked at afterwards.
    void Stop();

    std::string Url() const { return server_.Url(); }
    std::uint16_t Port() const { return server_.Port(); }
    // on, off, status or quit, from any thread.
    void Post(std::string command) { server_.Post(std::move(command)); }

    // Only while the server is stopped, or for what the model allows from another thread.
    PrinterModel& Printer() { return printer_; }
    Rfc2217Server& Server() { return server_; }
    // The queue's technician, once UseQueue was called.
    Technician* Queue() { return technician_ ? &*technician_ : nullptr; }

private:
    platform::SystemClock clock_;
    SimLog log_;
    FaultScript faults_;  // the model keeps a reference to it
    PrinterModel printer_;
    Rfc2217Server server_;
    std::optional<Technician> technician_;
    std::thread thread_;
};

}  // namespace brenvo::sim
