#include "session/PrinterSession.h"

#include <utility>

#include "platform/Trace.h"
#include "session/AttemptObservers.h"
#include "update/UpdateObservers.h"

namespace brenvo::session {

using update::RunUpdate;
using update::UpdateCollaborators;
using update::UpdateObservers;
using update::UpdateOutcome;
using update::UpdateReport;
using update::UpdateView;

using watcher::ThreadTestaImpr;
using watcher::WatcherContext;
using watcher::WatcherEvents;

using printer::PrinterInfo;

using variants::VariantConfig;

// The watcher's reports as the session hears them: each moves the cycle first, then goes on to
// whoever else listens, in the same hand-off.
class PrinterSession::CycleEvents final : public WatcherEvents {
public:
    CycleEvents(PrinterSession& session, WatcherEvents* listener)
        : session_(session), listener_(listener)
    {
    }

    void printerSeen() override
    {
        session_.inSighting_ = true;
        session_.LineBackUp();
        session_.Apply(CycleEvent::LineUp);
        Tell(&WatcherEvents::printerSeen);
    }
    void printerIdentified(const std::string& version) override
    {
        if (session_.state_ == PrinterState::AwaitingReturn) {
            session_.JudgeReturn();
        } else {
            session_.Apply(CycleEvent::Recognised);
        }
        if (listener_ != nullptr) {
            listener_->printerIdentified(version);
        }
    }
    void identificationFailed() override { Tell(&WatcherEvents::identificationFailed); }
    void printerAbsent() override
    {
        session_.inSighting_ = false;
        if (!session_.absentSince_) {
            session_.absentSince_ = session_.clock_.TickCount();
        }
        session_.Apply(CycleEvent::LineDown);
        Tell(&WatcherEvents::printerAbsent);
    }
    void printerNotReady() override
    {
        // Once the line went down, changed or was given up, a printer that is not ready has gone
        // for the time being: whatever it answered since its transfer no longer says what it
        // runs, and it was switched off, or it will be seen coming up again.
        if (!session_.inSighting_ && session_.state_ == PrinterState::AwaitingReturn) {
            session_.lineWentDown_ = true;
            session_.return_.reset();
        }
        Tell(&WatcherEvents::printerNotReady);
    }
    void lineChanged() override
    {
        session_.inSighting_ = false;
        session_.LineBackUp();
        session_.Apply(CycleEvent::LineChanged);
        Tell(&WatcherEvents::lineChanged);
    }
    void gaveUp() override
    {
        session_.inSighting_ = false;
        // A printer awaited back from its power cycle is asked again a little later (AwaitReturn):
        // the watcher ends here rather than wait for a change of CTS that may have come and gone
        // while it was asking.
        if (session_.state_ == PrinterState::AwaitingReturn && session_.WatcherThread) {
            session_.WatcherThread->Terminate();
        }
        session_.Apply(CycleEvent::GaveUp);
        Tell(&WatcherEvents::gaveUp);
    }

private:
    void Tell(void (WatcherEvents::*report)())
    {
        if (listener_ != nullptr) {
            (listener_->*report)();
        }
    }

    PrinterSession& session_;
    WatcherEvents* listener_;
};

// The caller's view of an update, through which the session sees the loader answer its entry.
class PrinterSession::CycleView final : public UpdateView {
public:
    CycleView(PrinterSession& session, UpdateView& view) : session_(session), view_(view) {}

    platform::MsgResult Show(const platform::MessageBoxRequest& request) override
    {
        return view_.Show(request);
    }
    platform::MsgResult Ask(update::UpdateQuestion question,
                            const platform::MessageBoxRequest& request) override
    {
        return view_.Ask(question, request);
    }
    void PrepareForTransfer() override
    {
        session_.Apply(CycleEvent::LoaderAnswered);
        view_.PrepareForTransfer();
    }
    void transferStarted(std::uint16_t blockCount) override { view_.transferStarted(blockCount); }
    void blockStarting(std::uint16_t block) override { view_.blockStarting(block); }
    void blocksDone() override { view_.blocksDone(); }
    void frameResent(int block) override { view_.frameResent(block); }
    void restartRequested() override { view_.restartRequested(); }

private:
    PrinterSession& session_;
    UpdateView& view_;
};

// The update's milestones as the cycle needs them, and what the attempt came to.
class PrinterSession::CycleObserver final : public update::UpdateObserver {
public:
    explicit CycleObserver(PrinterSession& session) : session_(session) {}

    void attemptStarted(const UpdateReport& started) override { report = started; }
    void loaderEntering(const UpdateReport& entering) override
    {
        report = entering;
        entered_ = true;
        session_.Apply(CycleEvent::LoaderEntering);
    }
    void attemptEnded(UpdateOutcome outcome, const UpdateReport& ended) override
    {
        report = ended;
        if (!entered_) {
            return;
        }
        if (outcome == UpdateOutcome::Transferred) {
            session_.Apply(CycleEvent::TransferDone);
        } else if (session_.state_ == PrinterState::EnteringLoader) {
            session_.Apply(CycleEvent::LoaderUnanswered);
        } else {
            session_.Apply(CycleEvent::TransferFailed);
        }
    }

    UpdateReport report;

private:
    PrinterSession& session_;
    bool entered_ = false;
};

PrinterSession::PrinterSession(const VariantConfig& variant, platform::DeviceOpener& opener,
                               platform::Clock& clock, platform::UiThread& ui,
                               SessionSettings settings)
    : variant_(variant),
      clock_(clock),
      ui_(ui),
      settings_(std::move(settings)),
      serial_(std::make_unique<serial::Serial_new>(opener, clock)),
      link_(*serial_),
      protocol_(link_, variant, clock)
{
}

PrinterSession::PrinterSession(const VariantConfig& variant, serial::SerialLink& link,
                               platform::Clock& clock, platform::UiThread& ui,
                               SessionSettings settings)
    : variant_(variant),
      clock_(clock),
      ui_(ui),
      settings_(std::move(settings)),
      link_(link),
      protocol_(link_, variant, clock)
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
    state_ = PrinterState::NoPrinter;
    absentSince_.reset();
    before_.reset();
    return_.reset();
    return serial_ && serial_->OpenPort(port, speed);
}

void PrinterSession::Close()
{
    // The watcher reads the port until it has ended.
    StopWatching();
    if (serial_) {
        serial_->ClosePort();
    }
}

bool PrinterSession::Reopen(std::uint32_t speed, platform::Millis retryFor)
{
    // By the name it was opened under, which must still lead to the device it opened then. A
    // link given to the session stays open at whatever speed is asked.
    return !serial_ || serial_->ReopenPort(port_, speed, retryFor);
}

bool PrinterSession::IsOpen() const
{
    return serial_ && serial_->IsOpen();
}

const std::optional<platform::PortError>& PrinterSession::LastError() const
{
    static const std::optional<platform::PortError> kNone;
    return serial_ ? serial_->LastError() : kNone;
}

std::optional<platform::PortError> PrinterSession::ReaderFault()
{
    return serial_ ? serial_->ReaderFault() : std::nullopt;
}

std::vector<std::string> PrinterSession::ProbePorts(
    const std::vector<std::string>& names, std::vector<std::optional<platform::PortError>>* causes)
{
    StopWatching();
    return serial_ ? serial_->ProbePorts(names, causes) : std::vector<std::string>{};
}

void PrinterSession::Watch(WatcherEvents* listener)
{
    StopWatching();
    events_ = std::make_unique<CycleEvents>(*this, listener);
    const WatcherContext context{ui_, link_, protocol_, *events_, clock_, printerReady_};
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
    events_.reset();
}

unsigned PrinterSession::EventsSeen(CycleEvent event) const
{
    return eventsSeen_[static_cast<std::size_t>(event)];
}

void PrinterSession::Apply(CycleEvent event)
{
    ++eventsSeen_[static_cast<std::size_t>(event)];
    const PrinterState next = NextState(state_, event);
    if (next != state_) {
        qCDebug(platform::lcPort, "%s: %s on %s: %s", port_.c_str(),
                std::string(StateName(state_)).c_str(), std::string(EventName(event)).c_str(),
                std::string(StateName(next)).c_str());
    }
    state_ = next;
}

void PrinterSession::CheckDeparture()
{
    if (absentSince_ && platform::Elapsed(*absentSince_, clock_.TickCount()) >= kDepartureHold) {
        absentSince_.reset();
        Apply(CycleEvent::Departed);
    }
}

void PrinterSession::LineBackUp()
{
    // A line that stayed down until now, however late the watcher tells of its change, was a
    // departure when it stayed down long enough.
    CheckDeparture();
    absentSince_.reset();
}

void PrinterSession::LineRead(bool ctsUp)
{
    if (!ctsUp && before_ && state_ == PrinterState::AwaitingReturn) {
        // Going down after it answered: that answer no longer says what it runs.
        lineWentDown_ = true;
        return_.reset();
    }
}

void PrinterSession::ExpectReturn(const PrinterInfo& before, std::optional<platform::Millis> until)
{
    before_ = before;
    returnUntil_ = until;
    lineWentDown_ = false;
    return_.reset();
    inSighting_ = false;
}

void PrinterSession::JudgeReturn()
{
    // What the watcher finds after the wait's end does not count, wherever the cycle stands.
    if (!before_ ||
        (returnUntil_ && static_cast<std::int32_t>(clock_.TickCount() - *returnUntil_) >= 0)) {
        return;
    }
    // The watcher holds no exchange lock while it waits for this hand-off.
    const PrinterInfo info = protocol_.ReadPrinterInfo();
    // The loader answers nothing at the firmware's speed, so an answer comes from firmware that
    // started after the transfer, whether or not anyone was looking at the line while the
    // printer was off. Only the version and model it had, with no sign of a switch-off, may come
    // from a printer that is still to be switched off and on.
    const bool restarted =
        lineWentDown_ ||
        variants::StandingOf(info.version.data(), variant_) == variants::TargetStanding::At ||
        variants::CompareVersion(info.version.data(), before_->version.data()) != 0 ||
        info.modelCode != before_->modelCode;
    return_ = PrinterReturn{.info = info, .restarted = restarted};
    if (restarted) {
        Apply(CycleEvent::CameBack);
    }
}

Attempt PrinterSession::Update(UpdateView& view, const UpdateRequest& request)
{
    // Each attempt is recorded and holds the host on its own; a plan is no attempt.
    std::unique_ptr<AttemptObservers> record;
    if (!request.stopBeforeLoader) {
        record = std::make_unique<AttemptObservers>(
            settings_, port_, settings_.describeDevice ? settings_.describeDevice(port_) : port_,
            clock_);
    }
    CycleObserver cycle(*this);
    UpdateObservers observers{request.observer, record.get(), &cycle};
    struct CommandScope {
        AttemptObservers* attempt;
        ~CommandScope()
        {
            if (attempt != nullptr) {
                attempt->CommandReturned();
            }
        }
    };
    CycleView seen(*this, view);
    UpdateOutcome outcome = UpdateOutcome::Interrupted;
    {
        const CommandScope returned{record.get()};
        outcome = RunUpdate(
            UpdateCollaborators{
                .variant = variant_,
                .protocol = protocol_,
                .link = link_,
                .port = port_,
                .takesSpeed =
                    [this](std::uint32_t speed) { return !serial_ || serial_->TakesSpeed(speed); },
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
            seen);
    }
    if (record) {
        return Attempt(outcome, cycle.report, std::move(record));
    }
    return Attempt(outcome, cycle.report);
}

}  // namespace brenvo::session
