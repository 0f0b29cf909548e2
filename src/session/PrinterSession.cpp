#include "session/PrinterSession.h"

#include <utility>

#include "session/AttemptObservers.h"
#include "update/UpdateObservers.h"

namespace brenvo::session {

using update::RunUpdate;
using update::UpdateCollaborators;
using update::UpdateObservers;
using update::UpdateOutcome;
using update::UpdateView;

using watcher::ThreadTestaImpr;
using watcher::WatcherContext;
using watcher::WatcherEvents;

using variants::VariantConfig;

PrinterSession::PrinterSession(const VariantConfig& variant, platform::DeviceOpener& opener,
                               platform::Clock& clock, platform::UiThread& ui,
                               SessionSettings settings)
    : variant_(variant),
      clock_(clock),
      ui_(ui),
      settings_(std::move(settings)),
      serial_(opener, clock),
      protocol_(serial_, variant, clock)
{
}

PrinterSession::~PrinterSession()
{
    Close();
}

bool PrinterSession::Open(const std::string& port, std::uint32_t speed)
{
    Close();
    port_ = port;
    return serial_.OpenPort(port, speed);
}

void PrinterSession::Close()
{
    // The watcher reads the port until it has ended.
    StopWatching();
    serial_.ClosePort();
}

bool PrinterSession::Reopen(std::uint32_t speed, platform::Millis retryFor)
{
    // By the name it was opened under, which must still lead to the device it opened then.
    return serial_.ReopenPort(port_, speed, retryFor);
}

bool PrinterSession::IsOpen() const
{
    return serial_.IsOpen();
}

const std::optional<platform::PortError>& PrinterSession::LastError() const
{
    return serial_.LastError();
}

std::optional<platform::PortError> PrinterSession::ReaderFault()
{
    return serial_.ReaderFault();
}

std::vector<std::string> PrinterSession::ProbePorts(
    const std::vector<std::string>& names, std::vector<std::optional<platform::PortError>>* causes)
{
    return serial_.ProbePorts(names, causes);
}

void PrinterSession::Watch(WatcherEvents& events)
{
    StopWatching();
    StartWatcher(events);
}

void PrinterSession::Watch(std::unique_ptr<WatcherEvents> events)
{
    StopWatching();
    ownedEvents_ = std::move(events);
    StartWatcher(*ownedEvents_);
}

void PrinterSession::StartWatcher(WatcherEvents& events)
{
    const WatcherContext context{ui_, serial_, protocol_, events, clock_, printerReady_};
    WatcherThread = settings_.makeWatcher ? settings_.makeWatcher(context)
                                          : std::make_unique<ThreadTestaImpr>(context);
    WatcherThread->Start();
}

void PrinterSession::StopWatching()
{
    if (WatcherThread) {
        WatcherThread->Terminate();
        // Serves the watcher's pending hand-offs meanwhile, so that it can reach its end.
        WatcherThread->WaitFor();
        WatcherThread.reset();
    }
    ownedEvents_.reset();
}

UpdateOutcome PrinterSession::Update(UpdateView& view, const UpdateRequest& request)
{
    // Each attempt is recorded and holds the host on its own; a plan is no attempt.
    attempt_.reset();
    if (!request.stopBeforeLoader) {
        attempt_ = std::make_unique<AttemptObservers>(
            settings_, port_, settings_.describeDevice ? settings_.describeDevice(port_) : port_,
            clock_);
    }
    UpdateObservers observers{request.observer, attempt_.get()};
    struct CommandScope {
        AttemptObservers* attempt;
        ~CommandScope()
        {
            if (attempt != nullptr) {
                attempt->CommandReturned();
            }
        }
    } const returned{attempt_.get()};
    return RunUpdate(
        UpdateCollaborators{
            .variant = variant_,
            .protocol = protocol_,
            .link = serial_,
            .port = port_,
            .takesSpeed = [this](std::uint32_t speed) { return serial_.TakesSpeed(speed); },
            .reopenPort = [this](std::uint32_t speed,
                                 platform::Millis retryFor) { return Reopen(speed, retryFor); },
            .stopWatcher =
                [this, &request] {
                    if (request.watcherStopping) {
                        request.watcherStopping();
                    }
                    StopWatching();
                },
            .clock = clock_,
            .observer = &observers,
            .ending = request.ending,
            .enterLoader = request.enterLoader,
            .stopBeforeLoader = request.stopBeforeLoader,
        },
        view);
}

void PrinterSession::SetVersionReadBack(std::string version, bool verified)
{
    if (attempt_) {
        attempt_->SetVersionReadBack(std::move(version), verified);
    }
}

std::optional<std::string> PrinterSession::RecordLine() const
{
    return attempt_ ? attempt_->RecordLine() : std::nullopt;
}

}  // namespace brenvo::session
