#include "BackgroundSim.h"

#include <utility>

namespace brenvo::sim {

BackgroundSim::BackgroundSim(PrinterProfile profile, FaultScript faults, ServerOptions options,
                             std::ostream* log)
    : log_(clock_, log),
      faults_(std::move(faults)),
      printer_(std::move(profile), faults_, clock_, log_),
      server_(printer_, clock_, log_, options)
{
}

BackgroundSim::~BackgroundSim()
{
    Stop();
}

bool BackgroundSim::Start(std::string& error)
{
    if (!server_.Listen(error)) {
        return false;
    }
    thread_ = std::thread([this] { server_.Run(); });
    return true;
}

void BackgroundSim::Stop()
{
    if (thread_.joinable()) {
        server_.Post("quit");
        thread_.join();
    }
}

}  // namespace brenvo::sim
