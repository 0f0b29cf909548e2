#include "cli/PrinterRun.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "cli/DryRun.h"
#include "history/UpdateRecorder.h"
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
// first (at the latest when the observer goes); and, once its questions are answered, its wait
// at the loader entry for the others to be through theirs. The session tells the attempt's own
// observers after it.
class PrinterObserver final : public UpdateObserver {
public:
    PrinterObserver(const std::string& port, std::mutex* questions, QuestionsFirst* questionsFirst)
        : port_(port),
          turn_(questions != nullptr ? std::unique_lock<std::mutex>(*questions, std::defer_lock)
                                     : std::unique_lock<std::mutex>()),
          questionsFirst_(questionsFirst)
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
        Leave();
        if (questionsFirst_ != nullptr) {
            questionsFirst_->AwaitTheOthers();
        }
    }
    void attemptEnded(UpdateOutcome outcome, const UpdateReport& attempt) override
    {
        (void)outcome;
        (void)attempt;
        Leave();
    }

private:
    // This printer asks nothing more: the others need not wait for it.
    void Leave()
    {
        if (turn_.owns_lock()) {
            turn_.unlock();
        }
        if (questionsFirst_ != nullptr) {
            questionsFirst_->Done(port_);
        }
    }

    std::string port_;
    std::unique_lock<std::mutex> turn_;
    QuestionsFirst* questionsFirst_;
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
        bool closed = false;
        const MsgResult answer =
            terminal_.Show(port_, request, GivenFor(question, answers_), &closed);
        if (answer == MsgResult::No) {
            declined = question;
            declinedOnClosedInput = closed;
        }
        return answer;
    }

    // The last message shown (a refusal, "Tente novamente!"), the question that got No, and
    // whether that No was the closed input's.
    std::string lastMessage;
    std::optional<UpdateQuestion> declined;
    bool declinedOnClosedInput = false;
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

PortSteps::PortSteps(std::string port, std::string device, const PrinterRunSettings& settings)
    : port_(std::move(port)),
      device_(std::move(device)),
      settings_(settings),
      session_(settings.variant, settings.opener, settings.clock, ui_, [&settings, this] {
          session::SessionSettings named = settings.session;
          named.describeDevice = [this](const std::string&) { return device_; };
          return named;
      }())
{
}

void PortSteps::SayWhyNotOpened()
{
    SayNotOpened(settings_.terminal, port_, session_);
}

bool PortSteps::Open(PrinterResult& result, bool sayWhy)
{
    Terminal& terminal = settings_.terminal;
    if (!session_.Open(port_, settings_.speed)) {
        if (sayWhy) {
            SayNotOpened(terminal, port_, session_);
        }
        EndBefore(result, RunEnding::PortNotOpened);
        if (const auto& error = session_.LastError()) {
            result.reason = error->Text();
        }
        return false;
    }
    SayOpenedWithFault(terminal, port_, session_);
    return true;
}

std::optional<PrinterInfo> PortSteps::AwaitPrinter(std::optional<Millis> bound,
                                                   PrinterResult& result,
                                                   const session::Meanwhile& meanwhile)
{
    Terminal& terminal = settings_.terminal;
    const auto ending = [this] { return settings_.end.Requested().has_value(); };
    const session::PrinterWait wait =
        session::Await(session_, session::WaitGoal::Recognised, bound, ending, meanwhile);
    const WaitEnd end = wait.end;
    // Said on the terminal, and kept as the reason the run ended here.
    const auto sayWhy = [&](const std::string& text) {
        terminal.Say(port_, text);
        result.reason = text;
    };
    const std::string within = bound ? "em " + Seconds(*bound) : std::string("no prazo");
    if (end == WaitEnd::Interrupted) {
        EndBefore(result, RunEnding::Interrupted);
        result.reason = SignalText(*settings_.end.Requested());
        return std::nullopt;
    }
    if (end == WaitEnd::ConnectionLost || (end != WaitEnd::Reached && session_.ReaderFault())) {
        terminal.Say(port_, "A porta " + port_ + " deixou de responder.");
        SayCause(terminal, port_, *session_.ReaderFault());
        EndBefore(result, RunEnding::ConnectionLost);
        result.reason = session_.ReaderFault()->Text();
        return std::nullopt;
    }
    if (end != WaitEnd::Reached) {
        if (!wait.sighted) {
            sayWhy("Nenhuma impressora: sem sinal CTS " + within + ".");
            EndBefore(result, RunEnding::NoPrinter);
        } else if (const std::string refused = session_.Protocol().RefusedModel();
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
                   std::string(end == WaitEnd::NotRecognised ? "não respondeu à identificação"
                                                             : within) +
                   ").");
            EndBefore(result, RunEnding::NotRecognised);
        }
        return std::nullopt;
    }
    const PrinterInfo info = session_.Protocol().ReadPrinterInfo();
    result.model = ModelText(info);
    result.versionBefore = VersionText(info);
    terminal.Say(port_, "Impressora " + result.model + ", versão " + result.versionBefore + ".");
    return info;
}

std::optional<session::Attempt> PortSteps::Update(const PrinterInfo& info, PrinterResult& result)
{
    Terminal& terminal = settings_.terminal;
    if (settings_.batteryRefusal) {
        if (const std::optional<std::string> refusal = settings_.batteryRefusal()) {
            // Nothing started: a printer left in its loader by a host that dies is the worst end.
            terminal.Say(port_, *refusal);
            EndBefore(result, RunEnding::LowBattery);
            result.reason = *refusal;
            return std::nullopt;
        }
    }
    const auto ending = [this] { return settings_.end.Requested().has_value(); };
    PrinterObserver observer(port_, settings_.questions, settings_.questionsFirst);
    TerminalUpdateView view(port_, terminal, settings_.clock, observer, settings_.answers,
                            SelectImage(settings_.variant, info.imageIndex).length);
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
    } const leave{settings_.end, port_, inLoader};
    session::Attempt attempt =
        session_.Update(view, session::UpdateRequest{
                                  .observer = &observer,
                                  .ending = ending,
                                  .enterLoader =
                                      [&] {
                                          inLoader = settings_.end.EnterLoader(
                                              port_, [&view] { return view.TimeLeft(); });
                                          return inLoader;
                                      },
                                  .stopBeforeLoader = settings_.dryRun,
                              });
    const UpdateOutcome outcome = attempt.Outcome();
    const UpdateReport& report = attempt.Report();
    const RunEnding ended = history::EndingOf(outcome, view.declinedOnClosedInput);
    result.outcome = history::TerminalWord(ended, report.transferError);
    result.inputClosed = ended == RunEnding::InputClosed;
    result.attemptOutcome = outcome;
    result.versionReported = report.versionBefore;
    result.declined = view.declined;
    result.imageIndex = report.imageIndex;
    result.transferSpeed = report.transferSpeed;
    result.reason = TerminalText(view.lastMessage);
    // The messages said what failed; the link knows why.
    if (outcome == UpdateOutcome::PortNotReopened && session_.LastError()) {
        SayCause(terminal, port_, *session_.LastError());
    } else if (outcome != UpdateOutcome::Transferred && session_.ReaderFault()) {
        SayCause(terminal, port_, *session_.ReaderFault());
    }
    // A plan that ends in an update, or leaves the printer as it is, is one the run carries out.
    result.succeeded = outcome == UpdateOutcome::UpToDate ||
                       outcome == UpdateOutcome::WouldEnterLoader ||
                       outcome == UpdateOutcome::Transferred;
    return attempt;
}

void PortSteps::AwaitReturn(const PrinterInfo& before, std::optional<Millis> bound,
                            PrinterResult& result)
{
    Terminal& terminal = settings_.terminal;
    const std::string target = TargetText(settings_.variant);
    const auto ending = [this] { return settings_.end.Requested().has_value(); };
    result.succeeded = false;
    // The transfer is over: a request to end that came during it is kept now. The record says
    // not verified, as of a printer that did not come back: null there means nobody waited.
    const auto sayCut = [&] {
        terminal.Say(port_, "não verificada: a conferência foi interrompida, o programa termina (" +
                                SignalText(*settings_.end.Requested()) + ").");
        result.outcome = "não verificada (interrompida)";
        if (!result.versionReadBack) {
            result.versionReadBack = "";
        }
    };
    if (ending()) {
        sayCut();
        return;
    }
    if (!session_.Reopen(settings_.speed, kVerifyReopenPatience)) {
        SayNotOpened(terminal, port_, session_);
        result.outcome = "não verificada (porta não abriu)";
        result.versionReadBack = "";
        return;
    }
    terminal.Say(port_, "Desligue e ligue a impressora: a versão será conferida" +
                            (bound ? " (até " + Seconds(*bound) + ")." : std::string(".")));
    const std::optional<session::PrinterReturn> back =
        session::AwaitReturn(session_, before, bound, ending);
    const bool sameModel = back && back->info.modelCode == before.modelCode;
    if (ending() && !(back && sameModel && AtTarget(back->info, settings_.variant))) {
        if (back) {
            result.versionReadBack = VersionText(back->info);
        }
        sayCut();
        return;
    }
    if (!back) {
        terminal.Say(port_, "não verificada: a impressora não voltou " +
                                (bound ? "em " + Seconds(*bound) : std::string("no prazo")) +
                                " (versão alvo " + target + ")");
        result.outcome = "não verificada (não voltou)";
        result.versionReadBack = "";
        return;
    }
    const std::string now = VersionText(back->info);
    result.versionReadBack = now;
    if (!sameModel) {
        // Another printer answers on the port: not the one that was sent the image.
        terminal.Say(port_, "não verificada: voltou como modelo " + ModelText(back->info) +
                                ", versão " + now + " (era o modelo " + ModelText(before) + ")");
        result.outcome = "não verificada: outro modelo";
        return;
    }
    if (AtTarget(back->info, settings_.variant)) {
        result.verified = true;
        terminal.Say(port_, "verificada: versão " + now + ", alvo " + target);
        result.outcome = "atualizada, verificada " + now;
        result.succeeded = true;
        return;
    }
    // A printer that only ever answered with the version it had may not have been switched off
    // at all: the technician is told that no switch-off was seen.
    terminal.Say(port_, "não verificada: versão " + now + ", alvo " + target +
                            (back->restarted || !bound ? std::string()
                                                       : " (não se viu a impressora desligar em " +
                                                             Seconds(*bound) + ")"));
    result.outcome = "não verificada: " + now;
}

std::string LineWithoutAttempt(const PrinterResult& result, const session::SessionSettings& session,
                               const std::string& device,
                               std::chrono::system_clock::time_point started,
                               history::RunEnding ending)
{
    const auto known = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    return history::RecordLine(history::RecordEntry{
        .time = started,
        .program = session.program,
        .build = session.build,
        .port = result.port,
        .device = device,
        .model = known(result.model),
        .versionBefore = known(result.versionBefore),
        .outcome = history::RecordWord(ending),
        .duration = result.duration,
    });
}

std::string PrinterLine(const PrinterResult& result, const PrinterRunSettings& settings,
                        const std::string& device, std::chrono::system_clock::time_point started)
{
    if (settings.dryRun) {
        return PlanLine(result, PlanOf(result), settings.session.program, settings.variant, device,
                        started);
    }
    if (!result.recordLine.empty()) {
        return result.recordLine;
    }
    return LineWithoutAttempt(result, settings.session, device, started,
                              result.endedBeforeAttempt.value_or(history::RunEnding::Error));
}

PrinterResult RunPrinter(const std::string& port, const std::string& device,
                         const PrinterRunSettings& settings)
{
    PrinterResult result;
    result.port = port;
    const Millis started = settings.clock.TickCount();
    // However this printer's run ends, it asks nothing more of the terminal after it.
    struct DropOut {
        QuestionsFirst* questionsFirst;
        const std::string& port;
        ~DropOut()
        {
            if (questionsFirst != nullptr) {
                questionsFirst->Done(port);
            }
        }
    } const dropOut{settings.questionsFirst, port};
    {
        PortSteps steps(port, device, settings);
        std::optional<session::Attempt> attempt;
        try {
            if (steps.Open(result)) {
                if (const std::optional<PrinterInfo> info =
                        steps.AwaitPrinter(settings.printerReadyWait, result)) {
                    attempt = steps.Update(*info, result);
                    // A printer that stays out of its loader is followed no longer.
                    steps.Session().StopWatching();
                    if (attempt && attempt->Outcome() == UpdateOutcome::Transferred) {
                        // Its message and its record line are out: the printer is no longer
                        // the run's to hold.
                        if (settings.verifyWait) {
                            steps.AwaitReturn(*info, settings.verifyWait, result);
                        }
                    }
                }
            }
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
