#pragma once
// The simulated KQ330 printer for tests and benchmarks: in this process on a serving thread of
// its own and named COM1 in a ports directory, or as the kq330-sim program.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackgroundSim.h"
#include "ChildProcess.h"
#include "PortsDirectory.h"

namespace brenvo::testing {

// The printer first, so that it outlives whatever the test opens on COM1.
class SimulatedCom1 {
public:
    explicit SimulatedCom1(sim::PrinterProfile profile = {}, sim::FaultScript faults = {},
                           sim::ServerOptions options = {});

    // Serves the printer and names it COM1; empty when all went well, else what went wrong.
    std::string Start();
    // COM1 opens through the program's own network-port client.
    ports::ComMapEnvironment Environment() const { return ports.Environment(); }

    sim::BackgroundSim printer;
    PortsDirectory ports;
};

// kq330-sim started with `args`; Running() says whether it started.
std::unique_ptr<ChildProcess> StartSimProcess(const std::vector<std::string>& args);
// The loopback port of the URL the program prints on its first line, or nothing when no such
// line comes within `timeout`.
std::optional<std::uint16_t> SimProcessPort(ChildProcess& sim, std::chrono::milliseconds timeout);

}  // namespace brenvo::testing
