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
#include "serial/Serial_new.h"
#include "update/LoaderTimeLeft.h"
#include "watcher/Configuracao.h"
#include "watcher/WatcherEvents.h"

namespace brenvo::cli {

using update::UpdateObserver;
using update::UpdateOutcome;
using update::UpdateQuestion;
using update::UpdateReport;
using update::UpdateView;

using watcher::VersionText;

using printer::ModelText;
using printer::PrinterInfo;

using variants::SelectImage;
using variants::VariantConfig;

namespace {

using history::RunEnding;
using platform::Millis;
using platform::MsgButtons;
using platform::MsgResult;
using session::PrinterSession;
using session::WaitEnd;

using variants::TargetText;

// Whether the printer answers with the version this build installs, by the version gates' rule:
// the one answer to "verified?".
bool AtTarget(const PrinterInfo& info, const VariantConfig& variant)
{
    return variants::StandingOf(info.version.data(), variant) == variants::TargetStanding::At;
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
void SayNotOpened(Terminal& terminal, const std::string& port, const PrinterSession& session)
{
    terminal.Say(port, platform::PortNotOpened(port).text);
    if (const auto& error = session.LastError()) {
        SayCause(terminal, port, *error);
    }
}

// A port that opened but did not take the speed asked: the printer may not understand a word.
void SayOpenedWithFault(Terminal& terminal, const std::string& port, const PrinterSession& session)
{
    if (const auto& error = session.LastError()) {
        terminal.Say(port, "Aviso: " + error->Text() + ".");
        terminal.Say(port, "O que fazer: " + error->Hint());
    }
}

// This printer among the others: its turn at the terminal's questions, taken at its first
// question and given back once its questions are answered or its attempt ends, whichever comes
// first (at the latest when the observer goes); and its count at the loader entry, where it
// waits for the others to be through their questions. The session tells the attempt's own
// observers after it.
class PrinterObserver final : public UpdateObserver {
public:
    PrinterObserver(std::mutex* questions, std::latch* loaderEntry)
        : turn_(questions != nullptr ? std::unique_lock<std::mutex>(*questions, std::defer_lock)
                                     : std::unique_lock<std::mutex>()),
          loaderEntry_(loaderEntry)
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

    void questionsAnswered() override
    {
        GiveBackTurn();
        if (loaderEntry_ != nullptr && !counted_) {
            counted_ = true;
            loaderEntry_->arrive_and_wait();
        }
    }
    void attemptEnded(UpdateOutcome outcome, const UpdateReport& attempt) override
    {
        (void)outcome;
        report = attempt;
        Leave();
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
    bool counted_ = false;  // at the loader entry, or left
};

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

    // How long this printer's update still needs, from its loader entry on. Called from any
    // thread.
    Millis TimeLeft() { return left_.Left(); }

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
    void PrepareForTransfer() override
    {
        left_.LoaderEntered(imageLength_);
        terminal_.Say(port_, "Aguarde...");
    }

    void transferStarted(std::uint16_t blockCount) override
    {
        left_.TransferStarted(blockCount);
        Report([this, blockCount] {
            started_ = clock_.TickCount();
            state_ = TransferState{.sent = 0, .all = blockCount};
        });
    }
    void blockStarting(std::uint16_t block) override
    {
        left_.BlockStarting(block);
        Report([this, block] { state_.sent = block; });
    }
    void blocksDone() override
    {
        left_.BlocksDone();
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
        change();
        state_.elapsed = platform::Elapsed(started_, clock_.TickCount());
        terminal_.Progress(port_, state_);
    }

    std::string port_;
    Terminal& terminal_;
    platform::Clock& clock_;
    PrinterObserver& observer_;
    AnswersGiven answers_;
    std::size_t imageLength_;
    // Read on the thread of a request to end.
    update::LoaderTimeLeft left_{clock_};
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
void Verify(PrinterSession& session, const PrinterRunSettings& settings, const PrinterInfo& before,
            PrinterResult& result)
{
    const std::string& port = session.Port();
    Terminal& terminal = settings.terminal;
    const std::string target = TargetText(settings.variant);
    const Millis bound = *settings.verifyWait;
    const auto ending = [&settings] { return settings.end.Requested().has_value(); };
    // The transfer is over: a request to end that came during it is kept now. The record says
    // not verified, as of a printer that did not come back: null there means no --verify.
    const auto sayCut = [&] {
        terminal.Say(port, "não verificada: a conferência foi interrompida, o programa termina (" +
                               SignalText(*settings.end.Requested()) + ").");
        result.outcome = "não verificada (interrompida)";
        if (!result.versionReadBack) {
            result.versionReadBack = "";
        }
    };
    if (ending()) {
        sayCut();
        return;
    }
    if (!session.Reopen(settings.speed, kVerifyReopenPatience)) {
        SayNotOpened(terminal, port, session);
        result.outcome = "não verificada (porta não abriu)";
        result.versionReadBack = "";
        return;
    }
    terminal.Say(port, "Desligue e ligue a impressora: a versão será conferida (até " +
                           Seconds(bound) + ").");
    const std::optional<session::PrinterReturn> back =
        session::AwaitReturn(session, before, bound, ending);
    if (ending() && !(back && AtTarget(back->info, settings.variant))) {
        if (back) {
            result.versionReadBack = VersionText(back->info);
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
    if (AtTarget(back->info, settings.variant)) {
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

// The port at the run's speed; false when it did not open, which is said with its cause.
bool OpenThePort(PrinterSession& session, const std::string& port,
                 const PrinterRunSettings& settings, PrinterResult& result)
{
    Terminal& terminal = settings.terminal;
    if (!session.Open(port, settings.speed)) {
        SayNotOpened(terminal, port, session);
        EndBefore(result, RunEnding::PortNotOpened);
        if (const auto& error = session.LastError()) {
            result.reason = error->Text();
        }
        return false;
    }
    SayOpenedWithFault(terminal, port, session);
    return true;
}

// A printer recognised on the open port; nothing when the wait ended otherwise, which is said
// with why.
std::optional<PrinterInfo> AwaitThePrinter(PrinterSession& session, const std::string& port,
                                           const PrinterRunSettings& settings,
                                           PrinterResult& result)
{
    Terminal& terminal = settings.terminal;
    const auto ending = [&settings] { return settings.end.Requested().has_value(); };
    const session::PrinterWait wait =
        session::Await(session, session::WaitGoal::Recognised, settings.printerReadyWait, ending);
    const WaitEnd end = wait.end;
    // Said on the terminal, and kept as the reason the run ended here.
    const auto sayWhy = [&](const std::string& text) {
        terminal.Say(port, text);
        result.reason = text;
    };
    if (end == WaitEnd::Interrupted) {
        EndBefore(result, RunEnding::Interrupted);
        result.reason = SignalText(*settings.end.Requested());
        return std::nullopt;
    }
    if (end == WaitEnd::ConnectionLost || (end != WaitEnd::Reached && session.ReaderFault())) {
        terminal.Say(port, "A porta " + port + " deixou de responder.");
        SayCause(terminal, port, *session.ReaderFault());
        EndBefore(result, RunEnding::ConnectionLost);
        result.reason = session.ReaderFault()->Text();
        return std::nullopt;
    }
    if (end != WaitEnd::Reached) {
        if (!wait.sighted) {
            sayWhy("Nenhuma impressora: sem sinal CTS em " + Seconds(settings.printerReadyWait) +
                   ".");
            EndBefore(result, RunEnding::NoPrinter);
        } else if (const std::string refused = session.Protocol().RefusedModel();
                   !refused.empty()) {
            // A printer of another program, or another device: it answered, so the technician
            // learns which model it named rather than that it was silent. Say and the closing
            // table show the printer's bytes inert.
            sayWhy("A impressora respondeu com o modelo " + refused +
                   ", que este programa não atualiza.");
            result.model = refused;
            EndBefore(result, RunEnding::UnsupportedModel);
        } else {
            sayWhy("A impressora não foi reconhecida (" +
                   std::string(end == WaitEnd::NotRecognised
                                   ? "não respondeu à identificação"
                                   : "em " + Seconds(settings.printerReadyWait)) +
                   ").");
            EndBefore(result, RunEnding::NotRecognised);
        }
        return std::nullopt;
    }
    const PrinterInfo info = session.Protocol().ReadPrinterInfo();
    result.model = ModelText(info);
    result.versionBefore = VersionText(info);
    terminal.Say(port, "Impressora " + result.model + ", versão " + result.versionBefore + ".");
    return info;
}

// The update command over the session; true when the printer took its image and the run goes on
// to read its version back.
bool UpdateThePrinter(PrinterSession& session, const std::string& port,
                      const PrinterRunSettings& settings, const PrinterInfo& info,
                      PrinterResult& result, PrinterObserver& observer,
                      std::optional<session::Attempt>& attempt)
{
    Terminal& terminal = settings.terminal;
    const auto ending = [&settings] { return settings.end.Requested().has_value(); };
    TerminalUpdateView view(port, terminal, settings.clock, observer, settings.answers,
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
    attempt.emplace(session.Update(view, session::UpdateRequest{
                                             .observer = &observer,
                                             .ending = ending,
                                             .enterLoader =
                                                 [&] {
                                                     inLoader = settings.end.EnterLoader(
                                                         port, [&view] { return view.TimeLeft(); });
                                                     return inLoader;
                                                 },
                                             .stopBeforeLoader = settings.dryRun,
                                         }));
    const UpdateOutcome outcome = attempt->Outcome();
    // A printer that stays out of its loader is followed no longer.
    session.StopWatching();
    const RunEnding ended = history::EndingOf(outcome, terminal.InputClosed());
    result.outcome = history::TerminalWord(ended, observer.report.transferError);
    result.inputClosed = ended == RunEnding::InputClosed;
    result.attemptOutcome = outcome;
    result.versionReported = observer.report.versionBefore;
    result.declined = view.declined;
    result.imageIndex = observer.report.imageIndex;
    result.transferSpeed = observer.report.transferSpeed;
    result.reason = TerminalText(view.lastMessage);
    // The messages said what failed; the link knows why.
    if (outcome == UpdateOutcome::PortNotReopened && session.LastError()) {
        SayCause(terminal, port, *session.LastError());
    } else if (outcome != UpdateOutcome::Transferred && session.ReaderFault()) {
        SayCause(terminal, port, *session.ReaderFault());
    }
    // A plan that ends in an update, or leaves the printer as it is, is one the run carries out.
    if (outcome == UpdateOutcome::UpToDate || outcome == UpdateOutcome::WouldEnterLoader) {
        result.succeeded = true;
        return false;
    }
    if (outcome != UpdateOutcome::Transferred) {
        return false;
    }
    // Its message and its record line are out: the printer is no longer the run's to hold.
    if (inLoader) {
        inLoader = false;
        settings.end.LeftLoader(port);
    }
    if (!settings.verifyWait) {
        result.succeeded = true;
        return false;
    }
    return true;
}

// Open, wait, update, verify.
void RunSteps(PrinterSession& session, const std::string& port, const PrinterRunSettings& settings,
              PrinterResult& result, PrinterObserver& observer,
              std::optional<session::Attempt>& attempt)
{
    if (!OpenThePort(session, port, settings, result)) {
        return;
    }
    const std::optional<PrinterInfo> info = AwaitThePrinter(session, port, settings, result);
    if (!info) {
        return;
    }
    if (UpdateThePrinter(session, port, settings, *info, result, observer, attempt)) {
        Verify(session, settings, *info, result);
    }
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
            return std::optional<GivenAnswer>(GivenAnswer{
                .answer = MsgResult::No,
                .why = std::string(given.confirmation ? "" : kAssumedNo) + "padrão; " + option +
                       " responde Sim",
                .assumed = !given.confirmation,
            });
        }
        return std::optional<GivenAnswer>();
    };
    switch (question) {
        case UpdateQuestion::Confirmation:
            if (given.confirmation) {
                return GivenAnswer{MsgResult::Yes, "--yes"};
            }
            return given.assumed ? std::optional<GivenAnswer>(GivenAnswer{
                                       .answer = MsgResult::Yes,
                                       .why = "assumido: Sim, o padrão; sem --yes a "
                                              "atualização perguntaria",
                                       .assumed = true,
                                   })
                                 : std::nullopt;
        case UpdateQuestion::AlreadyUpToDate:
            return warning(given.reinstall, "--reinstall");
        case UpdateQuestion::Conversion:
            return warning(given.convert, "--convert");
    }
    return std::nullopt;
}

PrinterResult RunPrinter(const std::string& port, const std::string& device,
                         const PrinterRunSettings& settings)
{
    PrinterResult result;
    result.port = port;
    const Millis started = settings.clock.TickCount();
    {
        // Outlives the session, so that it lets the others go on only after the steps are over,
        // whichever way they end.
        PrinterObserver observer(settings.questions, settings.loaderEntry);
        // Created on this thread: it is the UI thread of this port's watcher.
        platform::UiThread ui;
        session::SessionSettings named = settings.session;
        named.describeDevice = [&device](const std::string&) { return device; };
        PrinterSession session(settings.variant, settings.opener, settings.clock, ui,
                               std::move(named));
        std::optional<session::Attempt> attempt;
        try {
            RunSteps(session, port, settings, result, observer, attempt);
        } catch (const std::exception& error) {
            settings.terminal.Say(port, std::string("Erro: ") + error.what());
            EndBefore(result, RunEnding::Error);
            result.succeeded = false;
        }
        if (attempt) {
            if (result.versionReadBack) {
                attempt->SetVersionReadBack(*result.versionReadBack, result.verified);
            }
            attempt->Close();
            if (auto line = attempt->RecordLine()) {
                result.recordLine = std::move(*line);
            }
        }
    }
    result.duration = platform::Elapsed(started, settings.clock.TickCount());
    return result;
}

std::optional<PrinterInfo> IdentifyAt(const std::string& port, std::uint32_t speed,
                                      const VariantConfig& variant, platform::DeviceOpener& opener,
                                      platform::Clock& clock, Millis bound,
                                      const session::CutShort& cut)
{
    platform::UiThread ui;
    PrinterSession session(variant, opener, clock, ui, {});
    if (!session.Open(port, speed)) {
        return std::nullopt;
    }
    if (session::Await(session, session::WaitGoal::RecognisedOrAbsent, bound, cut).end !=
        WaitEnd::Reached) {
        return std::nullopt;
    }
    return session.Protocol().ReadPrinterInfo();
}

}  // namespace brenvo::cli
