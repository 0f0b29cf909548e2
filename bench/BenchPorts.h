#pragma once
// What the benchmarks share: a ports directory of their own, so that the link opens COM1 as the
// program does (through the COM-name map) without ever looking at the machine's serial devices,
// and a few helpers to turn steady-clock intervals into counters.

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/ComMap.h"

namespace brenvo::bench {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds between two instants, with the fraction kept.
double MillisBetween(SteadyClock::time_point from, SteadyClock::time_point to);
double SecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to);

// A temporary folder with an empty dev/ and sys/ and a ports directory under its own
// XDG_CONFIG_HOME; removed with everything in it when the object goes.
class TempPorts {
public:
    TempPorts();
    ~TempPorts();
    TempPorts(const TempPorts&) = delete;
    TempPorts& operator=(const TempPorts&) = delete;

    // `entry` (com1 ... com8) becomes a symbolic link to a device node.
    void PinDevice(const std::string& entry, const std::string& devicePath);
    // `entry` becomes a file whose first line is a network port's URL.
    void PinNetwork(const std::string& entry, const std::string& url);

    // The map's view of this folder; network ports open through the program's own client.
    platform::ComMapEnvironment Environment() const;

private:
    std::filesystem::path PortsDir() const;

    std::filesystem::path root_;
};

}  // namespace brenvo::bench
