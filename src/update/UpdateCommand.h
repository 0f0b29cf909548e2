#pragma once
// The update command behind "Atualizar": the build's gates and questions, the presence check,
// the interface query, the loader entry, the reopen at the transfer speed and the transfer, with
// the outcome told to the user. Its steps reach no widget: whoever runs it (the window, or a
// terminal) supplies the questions, the messages and the progress display through UpdateView,
// and the steps run on the protocol objects in UpdateCollaborators.
//
// Thread contract: runs on the thread that owns the port (the UI thread), with the printer
// watcher still running until the command stops it; it never holds the exchange lock while a
// question is open or while the view serves its window.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "printer/PrinterProtocol.h"
#include "serial/SerialLink.h"
#include "variants/VariantConfig.h"

namespace brenvo::update {

// The loader needs this long after the entry frame before it listens at the transfer speed.
// Counted from the entry's answer, the reopen at the transfer speed included.
inline constexpr platform::Millis kLoaderStartup = 15000;
// The transfer speed: a printer attached through another interface takes the faster one.
inline constexpr std::uint32_t kTransferSpeedOtherInterface = 115200;
inline constexpr std::uint32_t kTransferSpeedSerialPort = 57600;

// The command's questions, each by what it asks rather than by its words.
enum class UpdateQuestion {
    Conversion,       // an older L, M or H printer is to become an L-e/H-e, for good
    AlreadyUpToDate,  // the printer already has the build's version, or a newer one
    Confirmation,     // "Confirma atualização?"
};

// The view is also the transfer's progress receiver: blockStarting is where a window serves its
// pending events.
class UpdateView : public printer::TransferProgress {
public:
    // A modal question or message; returns the answer.
    virtual platform::MsgResult Show(const platform::MessageBoxRequest& request) = 0;
    // One of the command's questions, told which one it is, so that an answer given beforehand
    // (a command line's options) meets its own question and no other; shown as any box unless
    // overridden.
    virtual platform::MsgResult Ask(UpdateQuestion question,
                                    const platform::MessageBoxRequest& request)
    {
        (void)question;
        return Show(request);
    }
    // From here on there is no way back: no close box, no "Atualizar", "Aguarde...".
    virtual void PrepareForTransfer() = 0;
};

enum class UpdateOutcome {
    Declined,         // No to a question
    UpToDate,         // No to the question about a printer that already has the version
    Refused,          // a version gate of the build, or a port that cannot run the transfer speed
    NoAnswer,         // presence check or loader entry unanswered ("Tente novamente!")
    PortNotReopened,  // the port would not open at the transfer speed
    TransferFailed,   // "Erro ao transferir arquivo [N]."
    Transferred,      // the printer took the image
    Interrupted,      // the program is ending: asked nothing more, kept out of the loader
    // Only with UpdateCollaborators::stopBeforeLoader: every gate passed and every question
    // answered Yes; the loader entry was next, with the report's image and transfer speed.
    WouldEnterLoader,
};

// What one attempt came to, filled in as the command goes: what a record of updates keeps.
struct UpdateReport {
    std::string modelCode;      // as identified before the attempt
    std::string versionBefore;  // likewise
    bool conversion = false;
    int imageIndex = -1;              // the image sent; -1 when the loader was not entered
    std::uint32_t transferSpeed = 0;  // 0 when the loader was not entered
    std::uint16_t blocks = 0;         // of the image, once the transfer started
    unsigned resends = 0;             // frames sent again after a refusal
    unsigned restarts = 0;            // times the loader asked for the image from block 0
    std::uint8_t transferError = 0;   // the N of "Erro ao transferir arquivo [N]."
};

// Told of an attempt's milestones, on the command's thread: for whoever keeps a record of the
// attempt or keeps the host awake while a printer sits in its loader. Each does nothing unless
// overridden.
class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;
    // Before the first question, with what the printer said when it was last identified.
    virtual void attemptStarted(const UpdateReport& report) { (void)report; }
    // Every question is answered and every gate passed; the loader entry is next. A caller
    // that updates several printers waits here until each has had its questions.
    virtual void questionsAnswered() {}
    // The loader-entry frame is next, with `report`'s image and transfer speed: from here until
    // attemptEnded the printer depends on the host, which must not sleep, and an attempt that
    // ends without attemptEnded has left it in its loader.
    virtual void loaderEntering(const UpdateReport& report) { (void)report; }
    // Once per attempt, whatever its outcome, before the outcome's message is shown.
    virtual void attemptEnded(UpdateOutcome outcome, const UpdateReport& report)
    {
        (void)outcome;
        (void)report;
    }
};

// What the command works with: the build's record, the printer's protocol over the open port,
// how to reopen that port and stop the watcher, the clock for its pauses, and who hears of its
// milestones. A printer session supplies them.
struct UpdateCollaborators {
    const variants::VariantConfig& variant;
    printer::PrinterProtocol& protocol;
    serial::SerialLink& link;
    // The port in use, as the user named it: the message of a failed reopen names it.
    std::string port;
    // Whether the open port takes `speed`, the line left at the speed it watches at whatever
    // the answer. Called with the protocol's exchange lock held, while the watcher still runs.
    std::function<bool(std::uint32_t speed)> takesSpeed;
    // Closes the port and opens it again at `speed`; true when it opened as the same device that
    // was open, at that speed. A network port whose server still holds the old connection is
    // tried again for up to `retryFor` ms.
    std::function<bool(std::uint32_t speed, platform::Millis retryFor)> reopenPort;
    // Stops the printer watcher if one runs; none is started again by the command.
    std::function<void()> stopWatcher;
    platform::Clock& clock;
    // Told of the attempt's milestones; none when nobody listens.
    UpdateObserver* observer = nullptr;
    // Whether the program is ending: asked before each question and after its answer, so that
    // an ending program asks nothing more and starts nothing. None: it never is.
    std::function<bool()> ending{};
    // The last word before the loader entry, once every question is answered: false keeps the
    // printer out of its loader (the program is ending). True is a promise of whoever answers
    // that nothing ends the program before this attempt has. None: always true.
    std::function<bool()> enterLoader{};
    // A plan rather than an update: the steps stop where the loader-entry frame would go, once
    // the presence check and the interface query have chosen the transfer speed, and end as
    // WouldEnterLoader. Nothing that changes the printer is sent, and enterLoader is not asked:
    // the printer never comes near its loader.
    bool stopBeforeLoader = false;
};

// Whether an attempt that ended so put the printer into its loader: it no longer runs its
// firmware, whether the transfer went through or not.
constexpr bool EnteredLoader(UpdateOutcome outcome)
{
    return outcome == UpdateOutcome::PortNotReopened || outcome == UpdateOutcome::TransferFailed ||
           outcome == UpdateOutcome::Transferred;
}

UpdateOutcome RunUpdate(const UpdateCollaborators& parts, UpdateView& view);

}  // namespace brenvo::update
