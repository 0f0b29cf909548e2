#include "cli/PrinterRun.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/UiThread.h"
#include "serial/BurstFramer.h"
#include "serial/Serial_new.h"
#include "watcher/Configuracao.h"
#include "watcher/WatcherEvents.h"

namespace brenvo::cli {

namespace {

using history::RunEnding;
using platform::Millis;
using platform::MsgButtons;
using platform::MsgResult;

// How long the port's thread sleeps between serving the watcher's hand-offs; each hand-off
// waits at most this long.
constexpr Millis kServeSlice = 10;

std::string TargetText(const VariantConfig& variant)
{
    return {variant.targetVersion.begin(), variant.targetVersion.end()};
}

bool IsTargetVersion(const PrinterInfo& info, const VariantConfig& variant)
{
    return CompareVersion(info.version.data(), variant.targetVersion.data()) == 0;
}

std::string Seconds(Millis ms)
{
    return std::to_string(ms / 1000) + " s";
}

// Why a port cannot be used and what to do, after the message that said it could not.
void SayCause(Terminal& terminal, const std::string& port, const platform::PortError& error)
{
    terminal.Say(port, "Causa: " + error.Text() + ".");
    terminal.Say(port, "O que fazer: " + error.Hint());
}

// The window's own words first, then why.
void SayNotOpened(Terminal& terminal, const std::string& port, const Serial_new& serial)
{
    terminal.Say(port, platform::PortNotOpened(port).text);
    if (const auto& error = serial.LastError()) {
        SayCause(terminal, port, *error);
    }
}

// A port that opened but did not take the speed asked: the printer may not understand a word.
void SayOpenedWithFault(Terminal& terminal, const std::string& port, const Serial_new& serial)
{
    if (const auto& error = serial.LastError()) {
        terminal.Say(port, "Aviso: " + error->Text() + ".");
        terminal.Say(port, "O que fazer: " + error->Hint());
    }
}

// What the watcher found, as far as a wait for its news needs it.
enum class Sighting {
    Identified,  // the printer was recognised: the protocol holds what it answered
    LineDown,    // CTS was found down, or changed while the printer was ready or given up
};
// Told of each sighting in its hand-off, while the watcher waits for it: the protocol holds what
// the watcher found and the clock shows when. `lineWentDown`: CTS was seen down at some time
// since the watcher started. True when it settles the wait. It may read PrinterInfo: the watcher
// holds no exchange lock while it waits for a hand-off, and a watch with a hook runs no update on
// its thread.
using SightingHook = std::function<bool(Sighting sighting, bool lineWentDown)>;

// What the watcher reports, as a terminal needs it: whether the printer is ready and with which
// version, how many identifications failed in a row, and whether CTS went down.
class TerminalWatcherView final : public WatcherEvents {
public:
    explicit TerminalWatcherView(SightingHook onSighting = {}) : onSighting_(std::move(onSighting))
    {
    }

    void PrinterSeen() override
    {
        // A fresh sighting of the printer: its attempts count from here.
        sighted = true;
        failures = 0;
        inSighting_ = true;
    }
    void PrinterIdentified(const std::string& text) override
    {
        version = text;
        ready = true;
        Tell(Sighting::Identified);
    }
    void IdentificationFailed() override {}
    void PrinterAbsent() override { inSighting_ = false; }
    void PrinterNotReady() override
    {
        ready = false;
        // A failed attempt counts against the sighting under way; once the line went down,
        // changed or was given up, a printer that is not ready counts as gone.
        if (inSighting_) {
            ++failures;
        } else {
            absent = true;
            Tell(Sighting::LineDown);
        }
    }
    void LineChanged() override { inSighting_ = false; }
    void GaveUp() override
    {
        inSighting_ = false;
        gaveUp = true;
        if (onGaveUp) {
            onGaveUp();
        }
    }

    // Read and written on the port's own thread only, where the watcher's hand-offs run.
    bool sighted = false;
    bool ready = false;
    bool absent = false;
    int failures = 0;
    bool gaveUp = false;  // six identifications failed: only a change of CTS wakes it now
    // Told in the give-up's hand-off, while the watcher waits for it.
    std::function<void()> onGaveUp;
    std::string version;
    bool settled = false;  // the hook heard what it waited for

private:
    void Tell(Sighting sighting)
    {
        if (onSighting_ && !settled) {
            settled = onSighting_(sighting, absent);
        }
    }

    // Between PrinterSeen and the next report that the line went down, changed or was given up.
    bool inSighting_ = false;
    SightingHook onSighting_;
};

// A watcher over one port, with the view it reports to; the thread goes first.
struct Watch {
    enum class AfterGiveUp { WaitForChange, Stop };
    Watch(platform::UiThread& ui, SerialLink& link, PrinterProtocol& protocol,
          platform::Clock& clock, SightingHook onSighting = {},
          AfterGiveUp afterGiveUp = AfterGiveUp::WaitForChange)
        : view(std::move(onSighting)),
          thread(WatcherContext{ui, link, protocol, view, clock, printerReady})
    {
        if (afterGiveUp == AfterGiveUp::Stop) {
            // Asked to stop before the give-up's hand-off returns, the watcher ends there instead
            // of going on to wait for a change of CTS that its owner will not wait for.
            view.onGaveUp = [this] { thread.Terminate(); };
        }
        thread.Start();
    }
    TerminalWatcherView view;
    std::atomic<bool> printerReady{false};
    ThreadTestaImpr thread;
};

enum class WatchGoal {
    Ready,          // a printer recognised, however long it takes within the bound
    ReadyOrAbsent,  // likewise, but no CTS ends the wait at once
    Settled,        // a sighting that the view's hook takes as the end of the wait, or a give-up
};
enum class WatchEnd { Ready, Failed, Absent, TimedOut, Lost, Cut };

// Whether the port's reader has ended on a failed read: nothing more will come from it.
using LinkLost = std::function<bool()>;

// Serves the watcher's hand-offs on this thread, which is its UI thread, until the goal is met,
// the identification gave up, the link was lost, the run is ending, or `bound` has passed.
WatchEnd ServeWatch(platform::UiThread& ui, Watch& watch, platform::Clock& clock, Millis bound,
                    WatchGoal goal, const LinkLost& lost = {}, const CutShort& cut = {})
{
    const Millis start = clock.TickCount();
    const TerminalWatcherView& view = watch.view;
    for (;;) {
        ui.ServePending();
        if (goal == WatchGoal::Settled ? view.settled : view.ready) {
            return WatchEnd::Ready;
        }
        // A link whose reader failed reads no CTS and gets no reply: waiting on, or counting its
        // silence as failed identifications, would blame the printer.
        if (lost && lost()) {
            return WatchEnd::Lost;
        }
        if (cut && cut()) {
            return WatchEnd::Cut;
        }
        if (goal == WatchGoal::Settled && view.gaveUp) {
            return WatchEnd::Failed;
        }
        // After an update the loader does not answer; only what answers once it is left counts.
        if (goal != WatchGoal::Settled && view.failures > kLastRetry) {
            return WatchEnd::Failed;
        }
        if (goal == WatchGoal::ReadyOrAbsent && view.absent) {
            return WatchEnd::Absent;
        }
        if (platform::Elapsed(start, clock.TickCount()) >= bound) {
            return WatchEnd::TimedOut;
        }
        clock.Sleep(kServeSlice);
    }
}

// This printer among the others: its turn at the terminal's questions, taken at its first
// question and given back once its questions are answered or its attempt ends, whichever comes
// first (at the latest when the observer goes); and its count at the loader entry, where it
// waits for the others to be through their questions. Every milestone is passed on to the
// attempt's own observers.
class PrinterObserver final : public UpdateObserver {
public:
    PrinterObserver(std::mutex* questions, std::latch* loaderEntry, UpdateObserver* attempt)
        : turn_(questions != nullptr ? std::unique_lock<std::mutex>(*questions, std::defer_lock)
                                     : std::unique_lock<std::mutex>()),
          loaderEntry_(loaderEntry),
          attempt_(attempt)
    {
    }
    // A printer that ends before its loader entry must not hold the others.
    ~PrinterObserver() override { Leave(); }
    PrinterObserver(const PrinterObserver&) = delete;
    PrinterObserver& operator=(const PrinterObserver&) = delete;

    // This printer's questions come together, before another printer's: waits for the turn
    // unless it already has it, or nobody takes turns.
    void TakeQuestionTurn()
    {
        if (turn_.mutex() != nullptr && !turn_.owns_lock()) {
            turn_.lock();
        }
    }

    void attemptStarted(const UpdateReport& attempt) override
    {
        if (attempt_ != nullptr) {
            attempt_->attemptStarted(attempt);
        }
    }
    void questionsAnswered() override
    {
        GiveBackTurn();
        if (loaderEntry_ != nullptr && !counted_) {
            counted_ = true;
            loaderEntry_->arrive_and_wait();
        }
        if (attempt_ != nullptr) {
            attempt_->questionsAnswered();
        }
    }
    void loaderEntering(const UpdateReport& entering) override
    {
        if (attempt_ != nullptr) {
            attempt_->loaderEntering(entering);
        }
    }
    void attemptEnded(UpdateOutcome outcome, const UpdateReport& attempt) override
    {
        report = attempt;
        Leave();
        if (attempt_ != nullptr) {
            attempt_->attemptEnded(outcome, attempt);
        }
    }

    // What the attempt came to, for the closing table.
    UpdateReport report;

private:
    void GiveBackTurn()
    {
        if (turn_.owns_lock()) {
            turn_.unlock();
        }
    }
    // This printer will not reach its loader: the others need not wait for it.
    void Leave()
    {
        GiveBackTurn();
        if (loaderEntry_ != nullptr && !counted_) {
            counted_ = true;
            loaderEntry_->count_down();
        }
    }

    std::unique_lock<std::mutex> turn_;
    std::latch* loaderEntry_;
    UpdateObserver* attempt_;
    bool counted_ = false;  // at the loader entry, or left
};

// What the rest of an update takes after its loader entry, from the loader's pause and the
// transfer's own pauses: each block is answered only after the loader's pause for it and the
// silence that ends its reply.
Millis ExpectedAfterLoaderEntry(std::size_t imageLength)
{
    const auto blocks = static_cast<Millis>((imageLength + kBlockSize - 1) / kBlockSize);
    const auto perBlock = static_cast<Millis>(kAfterBlock + kBurstSilence.count());
    return kLoaderStartup + kAfterHeader + blocks * perBlock;
}

// One printer's update shown on the terminal: its questions, messages and progress.
class TerminalUpdateView final : public UpdateView {
public:
    TerminalUpdateView(const std::string& port, Terminal& terminal, platform::Clock& clock,
                       PrinterObserver& observer, const AnswersGiven& answers,
                       std::size_t imageLength)
        : port_(port),
          terminal_(terminal),
          clock_(clock),
          observer_(observer),
          answers_(answers),
          imageLength_(imageLength)
    {
    }

    // How long this printer's update still needs, from its loader entry on: from the progress
    // once blocks go, before that from what the loader's pause and the image take. Called from
    // any thread.
    Millis TimeLeft()
    {
        const std::lock_guard<std::mutex> guard(leftLock_);
        const Millis now = clock_.TickCount();
        if (state_.sent > 0 && state_.all >= state_.sent) {
            const Millis elapsed = platform::Elapsed(started_, now);
            return static_cast<Millis>(static_cast<std::uint64_t>(elapsed) *
                                       (state_.all - state_.sent) / state_.sent);
        }
        const Millis whole = ExpectedAfterLoaderEntry(imageLength_);
        const Millis gone = entered_ ? platform::Elapsed(*entered_, now) : 0;
        return whole > gone ? whole - gone : 0;
    }

    MsgResult Show(const platform::MessageBoxRequest& request) override
    {
        if (request.buttons == MsgButtons::YesNo) {
            observer_.TakeQuestionTurn();
        } else {
            lastMessage = request.text;
        }
        return terminal_.Show(port_, request);
    }
    MsgResult Ask(UpdateQuestion question, const platform::MessageBoxRequest& request) override
    {
        observer_.TakeQuestionTurn();
        const MsgResult answer = terminal_.Show(port_, request, GivenFor(question, answers_));
        if (answer == MsgResult::No) {
            declined = question;
        }
        return answer;
    }

    // The last message shown (a refusal, "Tente novamente!"), and the question that got No.
    std::string lastMessage;
    std::optional<UpdateQuestion> declined;
    std::string PortName() override { return port_; }
    void PrepareForTransfer() override
    {
        {
            const std::lock_guard<std::mutex> guard(leftLock_);
            entered_ = clock_.TickCount();
        }
        terminal_.Say(port_, "Aguarde...");
    }

    void transferStarted(std::uint16_t blockCount) override
    {
        Report([this, blockCount] {
            started_ = clock_.TickCount();
            state_ = TransferState{.sent = 0, .all = blockCount};
        });
    }
    void blockStarting(std::uint16_t block) override
    {
        Report([this, block] { state_.sent = block; });
    }
    void blocksDone() override
    {
        Report([this] { state_.sent = state_.all; });
    }
    void frameResent(int block) override
    {
        (void)block;
        Report([this] { ++state_.resends; });
    }
    void restartRequested() override
    {
        Report([this] { ++state_.restarts; });
    }

private:
    template <typename Change>
    void Report(const Change& change)
    {
        TransferState state;
        {
            const std::lock_guard<std::mutex> guard(leftLock_);
            change();
            state_.elapsed = platform::Elapsed(started_, clock_.TickCount());
            state = state_;
        }
        terminal_.Progress(port_, state);
    }

    std::string port_;
    Terminal& terminal_;
    platform::Clock& clock_;
    PrinterObserver& observer_;
    AnswersGiven answers_;
    std::size_t imageLength_;
    // The progress, read by TimeLeft on the thread of a request to end.
    std::mutex leftLock_;
    std::optional<Millis> entered_;  // when the loader's pause began
    Millis started_ = 0;
    TransferState state_;
};

// Where a dry run answers a warning for the technician.
constexpr const char* kAssumedNo = "assumido: Não, o ";

// The run ended before the update command's first question: the table's words and the record's
// come from the one ending.
void EndBefore(PrinterResult& result, RunEnding ending)
{
    result.outcome = history::TerminalWord(ending);
    result.endedBeforeAttempt = ending;
}

// The version read back after the power cycle, compared with the build's target.
void Verify(const std::string& port, const PrinterRunSettings& settings, platform::UiThread& ui,
            Serial_new& serial, PrinterProtocol& protocol, const PrinterInfo& before,
            PrinterResult& result)
{
    Terminal& terminal = settings.terminal;
    const std::string target = TargetText(settings.variant);
    const Millis bound = *settings.verifyWait;
    const auto ending = [&settings] { return settings.end.Requested().has_value(); };
    // The transfer is over: a request to end that came during it is kept now.
    const auto sayCut = [&] {
        terminal.Say(port, "não verificada: a conferência foi interrompida, o programa termina (" +
                               SignalText(*settings.end.Requested()) + ").");
        result.outcome = "não verificada (interrompida)";
    };
    if (ending()) {
        sayCut();
        return;
    }
    if (!serial.ReopenPort(port, settings.speed, kVerifyReopenPatience)) {
        SayNotOpened(terminal, port, serial);
        result.outcome = "não verificada (porta não abriu)";
        result.versionReadBack = "";
        return;
    }
    terminal.Say(port, "Desligue e ligue a impressora: a versão será conferida (até " +
                           Seconds(bound) + ").");
    const std::optional<PrinterReturn> back =
        AwaitReturn(ui, serial, protocol, settings.clock, settings.variant, before, bound, ending);
    if (ending() && !(back && IsTargetVersion(back->info, settings.variant))) {
        if (back) {
            result.versionReadBack = VersionText(back->info);
        } else {
            result.versionReadBack = "";
        }
        sayCut();
        return;
    }
    if (!back) {
        terminal.Say(port, "não verificada: a impressora não voltou em " + Seconds(bound) +
                               " (versão alvo " + target + ")");
        result.outcome = "não verificada (não voltou)";
        result.versionReadBack = "";
        return;
    }
    const std::string now = VersionText(back->info);
    result.versionReadBack = now;
    if (IsTargetVersion(back->info, settings.variant)) {
        result.verified = true;
        terminal.Say(port, "verificada: versão " + now + ", alvo " + target);
        result.outcome = "atualizada, verificada " + now;
        result.succeeded = true;
        return;
    }
    // A printer that only ever answered with the version it had may not have been switched off
    // at all: the technician is told that no switch-off was seen.
    terminal.Say(port, "não verificada: versão " + now + ", alvo " + target +
                           (back->restarted
                                ? std::string()
                                : " (não se viu a impressora desligar em " + Seconds(bound) + ")"));
    result.outcome = "não verificada: " + now;
}

void RunSteps(const std::string& port, const PrinterRunSettings& settings, PrinterResult& result,
              PrinterObserver& observer)
{
    Terminal& terminal = settings.terminal;
    platform::Clock& clock = settings.clock;
    // Created on this thread: it is the UI thread of this port's watcher.
    platform::UiThread ui;
    Serial_new serial(settings.opener, clock);
    PrinterProtocol protocol(serial, settings.variant, clock);

    if (!serial.OpenPort(port, settings.speed)) {
        SayNotOpened(terminal, port, serial);
        EndBefore(result, RunEnding::PortNotOpened);
        if (const auto& error = serial.LastError()) {
            result.reason = error->Text();
        }
        return;
    }
    SayOpenedWithFault(terminal, port, serial);
    const auto ending = [&settings] { return settings.end.Requested().has_value(); };
    auto watch = std::make_unique<Watch>(ui, serial, protocol, clock);
    const WatchEnd end = ServeWatch(
        ui, *watch, clock, settings.printerReadyWait, WatchGoal::Ready,
        [&serial] { return serial.ReaderFault().has_value(); }, ending);
    // Said on the terminal, and kept as the reason the run ended here.
    const auto sayWhy = [&](const std::string& text) {
        terminal.Say(port, text);
        result.reason = text;
    };
    if (end == WatchEnd::Cut) {
        EndBefore(result, RunEnding::Interrupted);
        result.reason = SignalText(*settings.end.Requested());
        return;
    }
    if (end == WatchEnd::Lost || (end != WatchEnd::Ready && serial.ReaderFault())) {
        terminal.Say(port, "A porta " + port + " deixou de responder.");
        SayCause(terminal, port, *serial.ReaderFault());
        EndBefore(result, RunEnding::ConnectionLost);
        result.reason = serial.ReaderFault()->Text();
        return;
    }
    if (end != WatchEnd::Ready) {
        if (!watch->view.sighted) {
            sayWhy("Nenhuma impressora: sem sinal CTS em " + Seconds(settings.printerReadyWait) +
                   ".");
            EndBefore(result, RunEnding::NoPrinter);
        } else if (const std::string refused = protocol.RefusedModel(); !refused.empty()) {
            // A printer of another program, or another device: it answered, so the technician
            // learns which model it named rather than that it was silent. Say and the closing
            // table show the printer's bytes inert.
            sayWhy("A impressora respondeu com o modelo " + refused +
                   ", que este programa não atualiza.");
            result.model = refused;
            EndBefore(result, RunEnding::UnsupportedModel);
        } else {
            sayWhy("A impressora não foi reconhecida (" +
                   std::string(end == WatchEnd::Failed
                                   ? "não respondeu à identificação"
                                   : "em " + Seconds(settings.printerReadyWait)) +
                   ").");
            EndBefore(result, RunEnding::NotRecognised);
        }
        return;
    }
    const PrinterInfo info = protocol.ReadPrinterInfo();
    result.model = ModelText(info);
    result.versionBefore = VersionText(info);
    terminal.Say(port, "Impressora " + result.model + ", versão " + result.versionBefore + ".");

    TerminalUpdateView view(port, terminal, clock, observer, settings.answers,
                            SelectImage(settings.variant, info.imageIndex).length);
    // Counted in its loader from the last word before the entry until the attempt's end and
    // message, whatever way it ends.
    bool inLoader = false;
    struct LeaveLoader {
        EndRequest& end;
        const std::string& port;
        bool& entered;
        ~LeaveLoader()
        {
            if (entered) {
                end.LeftLoader(port);
            }
        }
    } const leave{settings.end, port, inLoader};
    const UpdateOutcome outcome = RunUpdate(
        UpdateCollaborators{
            .variant = settings.variant,
            .protocol = protocol,
            .link = serial,
            .reopenPort = ReopenPortOf(serial),
            .stopWatcher =
                [&watch] {
                    watch->thread.Terminate();
                    watch->thread.WaitFor();
                },
            .clock = clock,
            .observer = &observer,
            .ending = ending,
            .enterLoader =
                [&] {
                    inLoader = settings.end.EnterLoader(port, [&view] { return view.TimeLeft(); });
                    return inLoader;
                },
            .stopBeforeLoader = settings.dryRun,
        },
        view);
    watch.reset();
    result.outcome = history::TerminalWord(history::EndingOf(outcome, terminal.InputClosed()),
                                           observer.report.transferError);
    result.attemptOutcome = outcome;
    result.versionReported = observer.report.versionBefore;
    result.declined = view.declined;
    result.imageIndex = observer.report.imageIndex;
    result.transferSpeed = observer.report.transferSpeed;
    result.reason = TerminalText(view.lastMessage);
    // The messages said what failed; the link knows why.
    if (outcome == UpdateOutcome::PortNotReopened && serial.LastError()) {
        SayCause(terminal, port, *serial.LastError());
    } else if (outcome != UpdateOutcome::Transferred && serial.ReaderFault()) {
        SayCause(terminal, port, *serial.ReaderFault());
    }
    // A plan that ends in an update, or leaves the printer as it is, is one the run carries out.
    if (outcome == UpdateOutcome::UpToDate || outcome == UpdateOutcome::WouldEnterLoader) {
        result.succeeded = true;
        return;
    }
    if (outcome != UpdateOutcome::Transferred) {
        return;
    }
    // Its message and its record line are out: the printer is no longer the run's to hold.
    if (inLoader) {
        inLoader = false;
        settings.end.LeftLoader(port);
    }
    if (!settings.verifyWait) {
        result.succeeded = true;
        return;
    }
    Verify(port, settings, ui, serial, protocol, info, result);
}

}  // namespace

std::optional<GivenAnswer> GivenFor(UpdateQuestion question, const AnswersGiven& given)
{
    // Each warning names the option that would have said Yes to it, so that a run that left a
    // printer alone says how to go on.
    const auto warning = [&given](bool answered, const char* option) {
        if (answered) {
            return std::optional<GivenAnswer>(GivenAnswer{MsgResult::Yes, option});
        }
        if (given.confirmation || given.assumed) {
            return std::optional<GivenAnswer>(
                GivenAnswer{MsgResult::No, std::string(given.confirmation ? "" : kAssumedNo) +
                                               "padrão; " + option + " responde Sim"});
        }
        return std::optional<GivenAnswer>();
    };
    switch (question) {
        case UpdateQuestion::Confirmation:
            if (given.confirmation) {
                return GivenAnswer{MsgResult::Yes, "--yes"};
            }
            return given.assumed ? std::optional<GivenAnswer>(
                                       GivenAnswer{MsgResult::Yes,
                                                   "assumido: Sim, o padrão; sem --yes a "
                                                   "atualização perguntaria"})
                                 : std::nullopt;
        case UpdateQuestion::AlreadyUpToDate:
            return warning(given.reinstall, "--reinstall");
        case UpdateQuestion::Conversion:
            return warning(given.convert, "--convert");
    }
    return std::nullopt;
}

PrinterResult RunPrinter(const std::string& port, const PrinterRunSettings& settings,
                         UpdateObserver* attempt)
{
    PrinterResult result;
    result.port = port;
    const Millis started = settings.clock.TickCount();
    {
        // Outlives the port's objects, so that it lets the others go on only after the steps
        // are over, whichever way they end.
        PrinterObserver observer(settings.questions, settings.loaderEntry, attempt);
        try {
            RunSteps(port, settings, result, observer);
        } catch (const std::exception& error) {
            settings.terminal.Say(port, std::string("Erro: ") + error.what());
            EndBefore(result, RunEnding::Error);
            result.succeeded = false;
        }
    }
    result.duration = platform::Elapsed(started, settings.clock.TickCount());
    return result;
}

std::optional<PrinterInfo> IdentifyAt(const std::string& port, std::uint32_t speed,
                                      const VariantConfig& variant, platform::DeviceOpener& opener,
                                      platform::Clock& clock, Millis bound, const CutShort& cut)
{
    platform::UiThread ui;
    Serial_new serial(opener, clock);
    PrinterProtocol protocol(serial, variant, clock);
    if (!serial.OpenPort(port, speed)) {
        return std::nullopt;
    }
    Watch watch(ui, serial, protocol, clock);
    if (ServeWatch(ui, watch, clock, bound, WatchGoal::ReadyOrAbsent, {}, cut) != WatchEnd::Ready) {
        return std::nullopt;
    }
    return protocol.ReadPrinterInfo();
}

std::optional<PrinterReturn> AwaitReturn(platform::UiThread& ui, SerialLink& link,
                                         PrinterProtocol& protocol, platform::Clock& clock,
                                         const VariantConfig& variant, const PrinterInfo& before,
                                         Millis bound, const CutShort& cut)
{
    const Millis start = clock.TickCount();
    std::optional<PrinterReturn> answer;
    // Seen by any of the watchers below: a switch-off counts for the whole wait.
    bool lineWentDown = false;
    // The loader answers nothing at the firmware's speed, so an answer comes from firmware that
    // started after the transfer, whether or not the watcher was looking at the line while the
    // printer was off (it does not during a sighting's first seconds nor an identification).
    // Only the version the printer had, with no sign of a switch-off, may come from a printer
    // that is still to be switched off and on, and is waited past.
    const auto judge = [&](Sighting sighting, bool wentDownInWatch) {
        lineWentDown = lineWentDown || wentDownInWatch;
        // What the watcher finds after the bound does not count, wherever the wait stands then.
        if (platform::Elapsed(start, clock.TickCount()) >= bound) {
            return false;
        }
        if (sighting == Sighting::LineDown) {
            // Switched off after it answered: that answer no longer says what it runs.
            answer.reset();
            return false;
        }
        const PrinterInfo info = protocol.ReadPrinterInfo();
        const bool restarted = lineWentDown || IsTargetVersion(info, variant) ||
                               CompareVersion(info.version.data(), before.version.data()) != 0;
        answer = PrinterReturn{.info = info, .restarted = restarted};
        return restarted;
    };
    for (;;) {
        const Millis spent = platform::Elapsed(start, clock.TickCount());
        if (spent >= bound) {
            break;
        }
        WatchEnd end = WatchEnd::TimedOut;
        {
            Watch watch(ui, link, protocol, clock, judge, Watch::AfterGiveUp::Stop);
            end = ServeWatch(ui, watch, clock, bound - spent, WatchGoal::Settled, {}, cut);
        }
        if (end != WatchEnd::Failed) {
            break;
        }
        // Given up on a silent printer: asked again a little later, as long as the bound lets.
        const Millis left = bound - std::min(bound, platform::Elapsed(start, clock.TickCount()));
        clock.Sleep(std::min(kReturnLookAgain, left));
        if (cut && cut()) {
            break;
        }
    }
    return answer;
}

}  // namespace brenvo::cli
