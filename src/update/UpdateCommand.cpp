#include "update/UpdateCommand.h"

#include <mutex>
#include <optional>

namespace brenvo::update {

using printer::kInterfaceOther;
using printer::ModelText;
using printer::PrinterInfo;
using printer::PrinterProtocol;
using printer::TransferProgress;
using printer::TransferResult;

using variants::CompareVersion;
using variants::FirmwareImage;
using variants::SelectImage;
using variants::VariantConfig;

namespace {

using platform::MessageBoxRequest;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;
using platform::PortNotOpened;

const MessageBoxRequest kConversionQuestion{
    "Conversão de impressora L/M/H para novo modelo L-e/H-e.\r\n"
    "Esse procedimento não poderá ser desfeito!\r\n\nDeseja continuar?",
    "Aviso", MsgButtons::YesNo, MsgIcon::Information, MsgResult::No};
const MessageBoxRequest kAlreadyUpToDateQuestion{
    "Impressora já possui versão atualizada!\r\n\nDeseja continuar?", "Aviso", MsgButtons::YesNo,
    MsgIcon::Information, MsgResult::No};
const MessageBoxRequest kBelowMinimumRefusal{"Somente para impressora V.02.10.00\r\n ou superior",
                                             "Aviso", MsgButtons::Ok, MsgIcon::Warning,
                                             MsgResult::Ok};
const MessageBoxRequest kConfirmation{"Confirma atualização?", "Confirmação", MsgButtons::YesNo,
                                      MsgIcon::Question, MsgResult::Yes};
const MessageBoxRequest kTryAgain{"Tente novamente!", "Erro", MsgButtons::Ok, MsgIcon::Error,
                                  MsgResult::Ok};
const MessageBoxRequest kSerialPortOnlyRefusal{
    "Impressoras até a V.02.00.05 só podem\r\nser atualizadas pela porta serial", "Aviso",
    MsgButtons::Ok, MsgIcon::Warning, MsgResult::Ok};
const MessageBoxRequest kTransferred{
    "Arquivo transferido com sucesso!\r\n\nDesligue e ligue a impressora para que a\r\n"
    "atualização seja finalizada!",
    "Aviso", MsgButtons::Ok, MsgIcon::Information, MsgResult::Ok};

MessageBoxRequest SpeedNotTaken(const std::string& port, std::uint32_t speed)
{
    return {"A porta " + port + " não aceita " + std::to_string(speed) + " bit/s.", "Erro",
            MsgButtons::Ok, MsgIcon::Error, MsgResult::Ok};
}

MessageBoxRequest TransferError(std::uint8_t number)
{
    return {"Erro ao transferir arquivo [" + std::to_string(number) + "].", "Erro", MsgButtons::Ok,
            MsgIcon::Error, MsgResult::Ok};
}

// What is left of the loader's start-up, counted from its entry.
platform::Millis LoaderStartupLeft(platform::Clock& clock, platform::Millis entered)
{
    const platform::Millis spent = platform::Elapsed(entered, clock.TickCount());
    return spent < kLoaderStartup ? kLoaderStartup - spent : 0;
}

bool ProgramEnding(const UpdateCollaborators& parts)
{
    return parts.ending && parts.ending();
}

// How the steps ended, and what the user is told about it once the attempt is recorded.
struct Ending {
    UpdateOutcome outcome;
    std::optional<MessageBoxRequest> message;
};

// The ending of a program that is on its way out: nothing more is asked or told.
constexpr UpdateOutcome kEnded = UpdateOutcome::Interrupted;

// Asks the question; nothing when the answer lets the update go on, else how the steps end:
// only No stops it (as `onNo`); anything else the box returns goes on, unless the program began
// to end while it was open.
std::optional<Ending> AskToGoOn(const UpdateCollaborators& parts, UpdateView& view,
                                UpdateQuestion kind, const MessageBoxRequest& question,
                                UpdateOutcome onNo)
{
    if (ProgramEnding(parts)) {
        return Ending{kEnded, std::nullopt};
    }
    const MsgResult answer = view.Ask(kind, question);
    if (ProgramEnding(parts)) {
        return Ending{kEnded, std::nullopt};
    }
    if (answer == MsgResult::No) {
        return Ending{onNo, std::nullopt};
    }
    return std::nullopt;
}

// Passes the transfer's progress on to the view and counts what the record keeps.
class CountingProgress final : public TransferProgress {
public:
    CountingProgress(TransferProgress& view, UpdateReport& report) : view_(view), report_(report) {}
    void transferStarted(std::uint16_t blockCount) override
    {
        report_.blocks = blockCount;
        view_.transferStarted(blockCount);
    }
    void blockStarting(std::uint16_t block) override { view_.blockStarting(block); }
    void blocksDone() override { view_.blocksDone(); }
    void frameResent(int block) override
    {
        ++report_.resends;
        view_.frameResent(block);
    }
    void restartRequested() override
    {
        ++report_.restarts;
        view_.restartRequested();
    }

private:
    TransferProgress& view_;
    UpdateReport& report_;
};

Ending RunSteps(const UpdateCollaborators& parts, UpdateView& view, UpdateReport& report)
{
    const VariantConfig& variant = parts.variant;
    PrinterProtocol& protocol = parts.protocol;

    // The gates read a copy: no lock is held while a question is open.
    const PrinterInfo gated = protocol.ReadPrinterInfo();
    const char* version = gated.version.data();
    if (gated.conversion) {
        if (auto stop = AskToGoOn(parts, view, UpdateQuestion::Conversion, kConversionQuestion,
                                  UpdateOutcome::Declined)) {
            return *stop;
        }
    } else if (variants::StandingOf(version, variant) != variants::TargetStanding::Below) {
        // No leaves it as it is because it needs nothing: not a cancelled update.
        if (auto stop = AskToGoOn(parts, view, UpdateQuestion::AlreadyUpToDate,
                                  kAlreadyUpToDateQuestion, UpdateOutcome::UpToDate)) {
            return *stop;
        }
    } else if (variant.minimumVersion &&
               CompareVersion(version, variant.minimumVersion->data()) < 0) {
        return {UpdateOutcome::Refused, kBelowMinimumRefusal};
    }
    if (auto stop = AskToGoOn(parts, view, UpdateQuestion::Confirmation, kConfirmation,
                              UpdateOutcome::Declined)) {
        return *stop;
    }

    if (!protocol.CheckPresence()) {
        return {UpdateOutcome::NoAnswer, kTryAgain};
    }
    const std::uint8_t interfaceByte = protocol.ReadInterface();
    const bool otherInterface = interfaceByte == kInterfaceOther;
    const std::uint32_t transferSpeed =
        otherInterface ? kTransferSpeedOtherInterface : kTransferSpeedSerialPort;
    if (variant.serialOnlyUpTo && otherInterface &&
        CompareVersion(version, variant.serialOnlyUpTo->data()) <= 0) {
        return {UpdateOutcome::Refused, kSerialPortOnlyRefusal};
    }
    // The loader will listen at the transfer speed alone: a port that cannot run the line at it
    // must be found out while the printer still has its firmware. Under the exchange lock, so
    // that no identification the watcher starts meanwhile goes out at the transfer speed.
    bool taken = false;
    {
        const std::lock_guard<std::mutex> exchange(protocol.ExchangeLock());
        taken = parts.takesSpeed(transferSpeed);
    }
    if (!taken) {
        return {UpdateOutcome::Refused, SpeedNotTaken(parts.port, transferSpeed)};
    }

    if (parts.observer != nullptr) {
        parts.observer->questionsAnswered();
    }
    if (ProgramEnding(parts) ||
        (!parts.stopBeforeLoader && parts.enterLoader && !parts.enterLoader())) {
        return {kEnded, std::nullopt};
    }
    parts.stopWatcher();
    // Nothing identifies the printer any more; what the loader gets is what was last stored.
    const PrinterInfo info = protocol.ReadPrinterInfo();
    report.imageIndex = info.imageIndex;
    report.transferSpeed = transferSpeed;
    if (parts.stopBeforeLoader) {
        return {UpdateOutcome::WouldEnterLoader, std::nullopt};
    }
    if (parts.observer != nullptr) {
        parts.observer->loaderEntering(report);
    }
    parts.link.PurgePort();
    if (!protocol.EnterLoader(info.infoBlock)) {
        return {UpdateOutcome::NoAnswer, kTryAgain};
    }
    // A reopen that waits for a network port to let go of the old connection spends the
    // loader's start-up rather than delaying the header.
    const platform::Millis loaderEntered = parts.clock.TickCount();

    view.PrepareForTransfer();
    if (!parts.reopenPort(transferSpeed, LoaderStartupLeft(parts.clock, loaderEntered))) {
        // The printer waits in its loader; sending anything at the wrong speed would only
        // confuse it. The user is told which port failed, and the program ends.
        return {UpdateOutcome::PortNotReopened, PortNotOpened(parts.port)};
    }
    if (const platform::Millis left = LoaderStartupLeft(parts.clock, loaderEntered); left > 0) {
        parts.clock.Sleep(left);
    }
    parts.link.PurgePort();

    const FirmwareImage& image = SelectImage(variant, info.imageIndex);
    CountingProgress progress(view, report);
    const TransferResult result = protocol.TransferFirmware({image.bytes, image.length}, progress);
    if (!result.success) {
        report.transferError = result.error;
        return {UpdateOutcome::TransferFailed, TransferError(result.error)};
    }
    return {UpdateOutcome::Transferred, kTransferred};
}

}  // namespace

UpdateOutcome RunUpdate(const UpdateCollaborators& parts, UpdateView& view)
{
    UpdateReport report;
    const PrinterInfo known = parts.protocol.ReadPrinterInfo();
    report.modelCode = ModelText(known);
    report.versionBefore = known.version.data();
    report.conversion = known.conversion;
    if (parts.observer != nullptr) {
        parts.observer->attemptStarted(report);
    }
    const Ending ending = RunSteps(parts, view, report);
    if (parts.observer != nullptr) {
        parts.observer->attemptEnded(ending.outcome, report);
    }
    if (ending.message) {
        view.Show(*ending.message);
    }
    return ending.outcome;
}

}  // namespace brenvo::update
