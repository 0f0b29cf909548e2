#include "cli/Line.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "watcher/Configuracao.h"

namespace brenvo::cli {

using history::RunEnding;

using update::UpdateOutcome;

using printer::ModelText;
using printer::PrinterInfo;

using watcher::VersionText;

namespace {

using platform::Millis;

std::string LocalTimeOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// One port's day: printer after printer, until the run is asked to end.
class PortDay {
public:
    PortDay(const ports::PortName& port, const LineSettings& settings)
        : port_(port),
          settings_(settings),
          device_(settings.opener.Describe(port)),
          steps_(port.text, device_, settings.printers)
    {
    }

    LineCounts Serve()
    {
        bool open = false;
        while (!Ending()) {
            if (!open) {
                open = OpenThePort();
                continue;
            }
            PrinterResult result;
            if (!ServeOnePrinter(result)) {
                if (Ending()) {
                    break;
                }
                // The port stopped answering: its adapter is gone, or the network lost.
                Lost(result.reason);
                open = false;
                continue;
            }
            if (Ending()) {
                break;
            }
            // A port that would not open again at the line's speed after a transfer is lost too.
            if (!steps_.Session().IsOpen()) {
                Lost(steps_.Session().LastError() ? steps_.Session().LastError()->Text()
                                                  : LostCause());
                open = false;
                continue;
            }
            // A printer that stays plugged in is never served again, and one switched off and on
            // again is seen anew once it has left.
            Show("retire a impressora", result);
            const session::PrinterWait gone = session::Await(
                steps_.Session(), session::WaitGoal::Gone, std::nullopt, Cut(), Meanwhile());
            if (gone.end == session::WaitEnd::ConnectionLost) {
                Lost(LostCause());
                open = false;
            }
        }
        return counts_;
    }

private:
    bool Ending() const { return settings_.printers.end.Requested().has_value(); }
    session::CutShort Cut() const
    {
        return [this] { return Ending(); };
    }

    // What the board says of the port now.
    void Show(const std::string& state, const PrinterResult& printer = {},
              std::optional<unsigned> waitingMinutes = std::nullopt)
    {
        std::string shown;
        if (!printer.model.empty()) {
            shown =
                printer.model + (printer.versionBefore.empty() ? "" : " " + printer.versionBefore);
        }
        settings_.printers.terminal.ShowPort(port_.text, PortLine{
                                                             .state = state,
                                                             .waitingMinutes = waitingMinutes,
                                                             .printer = shown,
                                                             .updated = counts_.updated,
                                                             .upToDate = counts_.upToDate,
                                                             .failed = counts_.failed,
                                                         });
    }

    // Says how long the port has been waiting, once a minute.
    session::Meanwhile Meanwhile()
    {
        return [this] {
            if (!waitingSince_) {
                return;
            }
            const Millis now = settings_.printers.clock.TickCount();
            const unsigned minutes = platform::Elapsed(*waitingSince_, now) / 60000;
            if (minutes != waitingMinutes_) {
                waitingMinutes_ = minutes;
                Show("aguardando impressora", {}, minutes);
            }
        };
    }

    std::string LostCause()
    {
        const std::optional<platform::PortError> fault = steps_.Session().ReaderFault();
        return fault ? fault->Text()
                     : std::string(platform::CauseText(platform::PortFault::ConnectionLost));
    }

    // The port shown lost with its cause, closed, and left alone for a while before it is tried
    // again by the name the user gave.
    void Lost(const std::string& cause)
    {
        steps_.Session().Close();
        Show("porta perdida: " + cause);
        Pause(kPortRetry);
    }

    void Pause(Millis pause)
    {
        platform::Clock& clock = settings_.printers.clock;
        const Millis start = clock.TickCount();
        while (!Ending() && platform::Elapsed(start, clock.TickCount()) < pause) {
            clock.Sleep(std::min<Millis>(100, pause));
        }
    }

    bool OpenThePort()
    {
        settings_.opener.Rebind(port_);
        PrinterResult opening;
        opening.port = port_.text;
        if (steps_.Open(opening, false)) {
            toldCause_.clear();
            return true;
        }
        // Each cause is said once, however often the port is tried again meanwhile.
        if (opening.reason != toldCause_) {
            steps_.SayWhyNotOpened();
            toldCause_ = opening.reason;
        }
        Show("porta perdida: " + opening.reason);
        Pause(kPortRetry);
        return false;
    }

    // One printer from its arrival to its ending: false when the port stopped answering before a
    // printer came, or the run was asked to end meanwhile.
    bool ServeOnePrinter(PrinterResult& result)
    {
        result.port = port_.text;
        waitingSince_ = settings_.printers.clock.TickCount();
        waitingMinutes_ = 0;
        Show("aguardando impressora", {}, 0);
        const std::optional<PrinterInfo> info =
            steps_.AwaitPrinter(std::nullopt, result, Meanwhile());
        waitingSince_.reset();
        const auto started = std::chrono::system_clock::now();
        const Millis startTick = settings_.printers.clock.TickCount();
        if (!info) {
            if (result.endedBeforeAttempt == RunEnding::ConnectionLost ||
                result.endedBeforeAttempt == RunEnding::Interrupted) {
                return false;
            }
            // There, but not a printer this build updates: said and recorded as a run does.
            ++counts_.failed;
            Ended(result, std::nullopt, started, startTick);
            return true;
        }
        Show("atualizando", result);
        std::optional<session::Attempt> attempt;
        try {
            attempt = steps_.Update(*info, result);
            if (attempt && attempt->Outcome() == UpdateOutcome::Transferred) {
                Show("desligue e ligue a impressora", result);
                if (settings_.bell) {
                    settings_.bell();
                }
                steps_.AwaitReturn(*info, std::nullopt, result);
                attempt->SetVersionReadBack(result.versionReadBack.value_or(""), result.verified);
            } else if (attempt && update::EnteredLoader(attempt->Outcome())) {
                // Left in its loader at the transfer's speed: the next printer speaks at the
                // line's own.
                steps_.Session().Reopen(settings_.printers.speed, kVerifyReopenPatience);
            }
        } catch (const std::exception& error) {
            settings_.printers.terminal.Say(port_.text, std::string("Erro: ") + error.what());
            result.outcome = history::TerminalWord(RunEnding::Error);
            result.endedBeforeAttempt = RunEnding::Error;
        }
        if (attempt && attempt->Outcome() == UpdateOutcome::UpToDate) {
            ++counts_.upToDate;
        } else if (result.verified) {
            ++counts_.updated;
        } else {
            ++counts_.failed;
        }
        Ended(result, std::move(attempt), started, startTick);
        // A port that stopped answering under the attempt is found lost by the wait that follows.
        return true;
    }

    // One line of the log for the printer that ended, and its object for --json.
    void Ended(PrinterResult& result, std::optional<session::Attempt> attempt,
               std::chrono::system_clock::time_point started, Millis startTick)
    {
        result.duration = platform::Elapsed(startTick, settings_.printers.clock.TickCount());
        if (attempt) {
            attempt->Close();
            result.recordLine = attempt->RecordLine().value_or("");
        }
        if (settings_.json != nullptr) {
            settings_.json->Write(PrinterLine(result, settings_.printers, device_, started));
        }
        std::string versions = result.versionBefore.empty() ? "-" : result.versionBefore;
        if (result.versionReadBack && !result.versionReadBack->empty()) {
            versions += " → " + *result.versionReadBack;
        }
        const std::string time =
            settings_.timeOfDay ? settings_.timeOfDay() : std::string(LocalTimeOfDay());
        settings_.printers.terminal.LogLine(time + "  ", port_.text,
                                            "  " + (result.model.empty() ? "-" : result.model) +
                                                "  " + versions + "  " + result.outcome);
    }

    const ports::PortName& port_;
    const LineSettings& settings_;
    std::string device_;
    PortSteps steps_;
    LineCounts counts_;
    std::optional<Millis> waitingSince_;
    unsigned waitingMinutes_ = 0;
    std::string toldCause_;  // why the port did not open, as last said
};

}  // namespace

int RunLine(const std::vector<ports::PortName>& ports, const LineSettings& settings)
{
    std::vector<std::string> names;
    for (const ports::PortName& port : ports) {
        names.push_back(port.text);
    }
    Terminal& terminal = settings.printers.terminal;
    terminal.KeepLineBoard(names);
    std::vector<LineCounts> counts(ports.size());
    {
        std::vector<std::jthread> days;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            days.emplace_back([&, i] {
                // Made on this thread: it is the UI thread of the port's watcher.
                PortDay day(ports[i], settings);
                counts[i] = day.Serve();
            });
        }
    }  // every port's day has ended here
    terminal.LeaveLineBoard();

    std::vector<std::vector<std::string>> rows{
        {"Porta", "Atualizadas", "Já atualizadas", "Falhas"}};
    LineCounts total;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        rows.push_back({ports[i].text, std::to_string(counts[i].updated),
                        std::to_string(counts[i].upToDate), std::to_string(counts[i].failed)});
        total.updated += counts[i].updated;
        total.upToDate += counts[i].upToDate;
        total.failed += counts[i].failed;
    }
    rows.push_back({"total", std::to_string(total.updated), std::to_string(total.upToDate),
                    std::to_string(total.failed)});
    terminal.Write("\n");
    terminal.WriteTable(rows);
    return total.failed == 0 ? 0 : 1;
}

}  // namespace brenvo::cli
