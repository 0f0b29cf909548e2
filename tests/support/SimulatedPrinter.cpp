#include "SimulatedPrinter.h"

#include <utility>

namespace brenvo::testing {

SimulatedCom1::SimulatedCom1(sim::PrinterProfile profile, sim::FaultScript faults,
                             sim::ServerOptions options)
    : printer(std::move(profile), std::move(faults), options)
{
}

std::string SimulatedCom1::Start()
{
    std::string error;
    if (!printer.Start(error)) {
        return "the simulator could not listen: " + error;
    }
    ports.PinNetwork("com1", printer.Url());
    return {};
}

std::unique_ptr<ChildProcess> StartSimProcess(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {KQ330_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
}

std::optional<std::uint16_t> SimProcessPort(ChildProcess& sim, std::chrono::milliseconds timeout)
{
    const std::string prefix = "rfc2217://127.0.0.1:";
    const auto url = sim.NextLine(timeout);
    if (!url || !url->starts_with(prefix)) {
        return std::nullopt;
    }
    const unsigned long port = std::stoul(url->substr(prefix.size()));
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace brenvo::testing
