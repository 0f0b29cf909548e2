#pragma once
// One port of the command line and the printers on it, on the port's own thread with objects of
// its own: the port's printer session, and each step of a printer (the port opened, the printer
// awaited and recognised, the update command, the version read back after the power cycle),
// said on the terminal as it goes. The run that serves one printer per port and the line that
// serves printer after printer both go through these steps.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cli/EndRequest.h"
#include "cli/QuestionsFirst.h"
#include "cli/Terminal.h"
#include "history/RunEnding.h"
#include "platform/Clock.h"
#include "platform/SerialDevice.h"
#include "platform/UiThread.h"
#include "printer/PrinterProtocol.h"
#include "session/Attempt.h"
#include "session/PrinterSession.h"
#include "session/PrinterWaits.h"
#include "update/UpdateCommand.h"
#include "variants/VariantConfig.h"

namespace brenvo::cli {

// How long a printer has to be switched on and recognised before its run ends. A printer that
// is on but silent has all six identifications of the watcher within it: the last is sent about
// 19 s after the watcher starts and the watcher gives up about 22 s after it, so such a printer
// ends as not answering rather than as out of time.
inline constexpr platform::Millis kPrinterReadyWait = 30000;
// How long --list-ports waits for a printer to answer on a free port.
inline constexpr platform::Millis kListIdentifyWait = 10000;
// A network serial server that serves one client may still hold the transfer's connection for
// a moment after its close: the reopen for the printer's return is tried again for this long.
inline constexpr platform::Millis kVerifyReopenPatience = 5000;

// The questions that the command line's options answer beforehand: each its own. A question
// that warns against going on keeps its default, No, under --yes unless its own option says Yes.
struct AnswersGiven {
    bool confirmation = false;  // --yes
    bool reinstall = false;     // --reinstall
    bool convert = false;       // --convert
    // --dry-run: nothing is asked; a question left open takes the answer a technician would
    // give: Yes to the confirmation, the default No to a warning. On an input at its end, where
    // the real run's question would find nobody, it meets the closed input instead.
    bool assumed = false;
};

// What `given` answers `question`, and why; nothing when it is to be asked.
std::optional<GivenAnswer> GivenFor(update::UpdateQuestion question, const AnswersGiven& given);

// What every port's printers share with the others and the settings of this command line.
struct PrinterRunSettings {
    const variants::VariantConfig& variant;
    platform::DeviceOpener& opener;
    platform::Clock& clock;
    Terminal& terminal;
    std::uint32_t speed;
    platform::Millis printerReadyWait;
    std::optional<platform::Millis> verifyWait;  // --verify
    // Holds every printer before its loader entry until each has answered its questions or has
    // dropped out, so that no question waits on a terminal while a printer sits in its loader.
    // Null when nobody waits for another (one port, or nothing is asked).
    QuestionsFirst* questionsFirst;
    // One printer's questions at a time, from its first question until it is through its
    // presence check and interface query; null when nobody answers (--yes), so that printers
    // do not queue for those exchanges.
    std::mutex* questions;
    AnswersGiven answers{};
    // Asks the run to end: a printer not yet in its loader stays out of it, and every wait but
    // a transfer's is cut short.
    EndRequest& end;
    // --dry-run: the update command stops where the loader entry would be.
    bool dryRun = false;
    // What each printer's session records and holds under; nothing of it in a dry run.
    session::SessionSettings session{};
    // Asked before each update: why the host may not start one now (a low battery), or nothing.
    std::function<std::optional<std::string>()> batteryRefusal{};
};

struct PrinterResult {
    std::string port;
    std::string model;          // empty when no printer was recognised
    std::string versionBefore;  // likewise, as shown
    // The version as the printer reported it, as the record keeps it; empty before an attempt.
    std::string versionReported;
    std::string outcome;  // a few words for the closing table
    // Updated (and verified when asked), or left alone as already up to date.
    bool succeeded = false;
    // How the run ended when that was before an update attempt began (no printer, ...).
    std::optional<history::RunEnding> endedBeforeAttempt;
    // Why it ended where it did, in the words the terminal was given: a port's cause, a gate's
    // or a message's text; empty when it went as far as it could.
    std::string reason;
    // How the update command ended, when it ran; `declined` names the question that got No, and
    // `inputClosed` says that closed input gave that No.
    std::optional<update::UpdateOutcome> attemptOutcome;
    std::optional<update::UpdateQuestion> declined;
    bool inputClosed = false;
    // The image and transfer speed that the loader got, or in a dry run would get; -1 and 0
    // when it came to neither.
    int imageIndex = -1;
    std::uint32_t transferSpeed = 0;
    // The printer's line as the record holds it, or would: what --json prints. Filled by the run
    // once an attempt started, else by whoever knows how the printer's line reads without one.
    std::string recordLine;
    // After a transfer whose printer was awaited back: the version identified after the power
    // cycle, empty when the printer did not come back.
    std::optional<std::string> versionReadBack;
    // Whether the printer came back as the one that was sent the image, with the version the
    // build installs by the version gates' rule: the one answer to "verified?" for the record and
    // whoever reads it.
    bool verified = false;
    platform::Millis duration = 0;
};

// One port and its printers: the port's session on the thread that makes this (its watcher's UI
// thread), and each step of a printer on it.
//
// Thread contract: made, used and destroyed on the port's own thread.
class PortSteps {
public:
    // `device` names the device or address behind `port` in the record.
    PortSteps(std::string port, std::string device, const PrinterRunSettings& settings);
    PortSteps(const PortSteps&) = delete;
    PortSteps& operator=(const PortSteps&) = delete;

    const std::string& Port() const { return port_; }
    session::PrinterSession& Session() { return session_; }

    // The port at the run's speed; false when it did not open, which is said with its cause
    // unless `sayWhy` is false.
    bool Open(PrinterResult& result, bool sayWhy = true);
    // Says, as Open does, that the port did not open and why.
    void SayWhyNotOpened();
    // A printer recognised on the open port within `bound` (none: however long it takes);
    // nothing when the wait ended otherwise, which is said with why.
    std::optional<printer::PrinterInfo> AwaitPrinter(std::optional<platform::Millis> bound,
                                                     PrinterResult& result,
                                                     const session::Meanwhile& meanwhile = {});
    // The host's gate, then the update command over the session, its outcome in `result`; the
    // attempt, whose record stays open for the version read back, when the command ran.
    std::optional<session::Attempt> Update(const printer::PrinterInfo& info, PrinterResult& result);
    // After a transfer to the printer that was `before`: the port opened again at the run's
    // speed, and the printer awaited back from its power cycle within `bound` (none: however long
    // it takes); what it answered, and whether that is verified, in `result`.
    void AwaitReturn(const printer::PrinterInfo& before, std::optional<platform::Millis> bound,
                     PrinterResult& result);

private:
    std::string port_;
    std::string device_;
    const PrinterRunSettings& settings_;
    platform::UiThread ui_;
    session::PrinterSession session_;
};

// The record's form of a printer that never came as far as an attempt: what is known of it, and
// nulls for the rest.
std::string LineWithoutAttempt(const PrinterResult& result, const session::SessionSettings& session,
                               const std::string& device,
                               std::chrono::system_clock::time_point started,
                               history::RunEnding ending);
// The printer's line for --json: its attempt's line in the record, a dry run's plan, or the
// record's form of a printer that never came as far as an attempt.
std::string PrinterLine(const PrinterResult& result, const PrinterRunSettings& settings,
                        const std::string& device, std::chrono::system_clock::time_point started);

// Serves one printer on `port`, from the opening of the port to its outcome: the run of one
// printer per port.
PrinterResult RunPrinter(const std::string& port, const std::string& device,
                         const PrinterRunSettings& settings);

// Opens `port` at `speed` and waits up to `bound` for a printer to be recognised there; nothing
// when none answers (or CTS is down), or when `cut` ends the wait first.
std::optional<printer::PrinterInfo> IdentifyAt(const std::string& port, std::uint32_t speed,
                                               const variants::VariantConfig& variant,
                                               platform::DeviceOpener& opener,
                                               platform::Clock& clock, platform::Millis bound,
                                               const session::CutShort& cut = {});

}  // namespace brenvo::cli
