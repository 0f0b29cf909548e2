// The whole program, wired as it runs for a technician, pressing "Atualizar" against the
// simulated printer and its faults: what the user is told, whether the program ends, and what
// reached the printer. Real time throughout (the loader's 15 s start-up included), so each case
// that gets as far as the transfer sends a small image of three blocks.
//
// Faults the printer cannot be asked for are made on the wire: a tap between the program and the
// network port records the speeds the port is set to and may swallow or alter a frame on its way.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "BackgroundSim.h"
#include "PortsDirectory.h"
#include "QtApplicationFixture.h"
#include "platform/ComMap.h"
#include "platform/rfc2217/Rfc2217Device.h"
#include "ui/Program.h"

namespace fs = std::filesystem;

namespace brenvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::MessageBoxRequest;
using platform::MsgResult;

// Start-up of the watcher and one identification take about 2.5 s; the rest is room for a
// loaded machine.
constexpr int kRecognitionPatienceMs = 30000;
constexpr std::size_t kBlockPayload = 1020;

// Three blocks, the last one partly 0xFF fill; the two images differ in every block.
constexpr std::size_t kSmallImageLength = 2 * kBlockPayload + 100;

std::array<std::uint8_t, kSmallImageLength> MakeSmallImage(std::uint8_t seed)
{
    std::array<std::uint8_t, kSmallImageLength> image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + seed);
    }
    return image;
}

const auto kSmallImage0 = MakeSmallImage(3);
const auto kSmallImage1 = MakeSmallImage(101);
const FirmwareImage kSmallImages[] = {
    {kSmallImage0.data(), static_cast<std::uint32_t>(kSmallImage0.size())},
    {kSmallImage1.data(), static_cast<std::uint32_t>(kSmallImage1.size())},
};

// The program's own record, carrying the small images in place of its own.
VariantConfig WithSmallImages(const VariantConfig& variant)
{
    VariantConfig copy = variant;
    copy.images = std::span<const FirmwareImage>(kSmallImages, variant.images.size());
    return copy;
}

// What the printer's loader holds after taking `image`: the image and 0xFF to whole blocks.
Bytes Padded(const std::array<std::uint8_t, kSmallImageLength>& image)
{
    Bytes padded(image.begin(), image.end());
    padded.resize((image.size() + kBlockPayload - 1) / kBlockPayload * kBlockPayload, 0xFF);
    return padded;
}

// Decides, for each frame the program writes, whether it reaches the printer (false: it is lost
// on the way) and may change it.
using WireFault = std::function<bool(Bytes& frame)>;

struct TapRecord {
    std::mutex lock;
    std::vector<std::uint32_t> speeds;  // every speed the port was set to, in order
    WireFault fault;
};

class LineTap final : public platform::SerialDevice {
public:
    LineTap(std::unique_ptr<platform::SerialDevice> inner, TapRecord& record)
        : inner_(std::move(inner)), record_(record)
    {
    }
    bool Configure(std::uint32_t baud) override
    {
        {
            const std::lock_guard<std::mutex> guard(record_.lock);
            record_.speeds.push_back(baud);
        }
        return inner_->Configure(baud);
    }
    bool Write(const std::uint8_t* bytes, std::size_t length) override
    {
        Bytes frame(bytes, bytes + length);
        {
            const std::lock_guard<std::mutex> guard(record_.lock);
            if (record_.fault && !record_.fault(frame)) {
                return true;
            }
        }
        return inner_->Write(frame.data(), frame.size());
    }
    platform::ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                              std::size_t& got) override
    {
        return inner_->Read(buffer, max, timeoutMs, got);
    }
    void Wake() override { inner_->Wake(); }
    bool Purge() override { return inner_->Purge(); }
    std::optional<std::uint32_t> ModemStatus() override { return inner_->ModemStatus(); }
    bool SetRts(bool raised) override { return inner_->SetRts(raised); }

private:
    std::unique_ptr<platform::SerialDevice> inner_;
    TapRecord& record_;
};

bool IsLoaderEntry(const Bytes& frame)
{
    return frame.size() == 23 && frame[0] == 0x1C;
}
bool IsHeader(const Bytes& frame)
{
    return frame.size() == 5 && frame[0] == 0x02;
}

// The printer's side of a case: what it is, and what it does wrong.
struct Printer {
    const VariantConfig& (*variant)();
    std::string model;
    std::string version;
    std::uint8_t interfaceByte = '1';
    sim::FaultScript faults{};
    WireFault wire{};  // armed once the printer has been recognised
};

class UpdateFaultsTest : public platform::testing::WithQtApplication<QApplication> {
protected:
    void TearDown() override
    {
        window_.reset();
        program_.reset();
        if (sim_) {
            sim_->Stop();
        }
    }

    // Starts the printer and the program, and waits until the window has recognised it.
    void Start(const Printer& printer)
    {
        variant_ = WithSmallImages(printer.variant());
        sim::PrinterProfile profile;
        profile.model = printer.model;
        profile.version = printer.version;
        profile.interfaceByte = printer.interfaceByte;
        sim_ = std::make_unique<sim::BackgroundSim>(profile, printer.faults);
        std::string error;
        ASSERT_TRUE(sim_->Start(error)) << error;

        ports_.PinNetwork("com1", sim_->Url());
        program_ = std::make_unique<Program>(
            variant_,
            ports_.Environment([this](const platform::NetworkPortAddress& address)
                                   -> std::unique_ptr<platform::SerialDevice> {
                auto device = platform::OpenRfc2217Device(address);
                if (!device) {
                    return nullptr;
                }
                return std::make_unique<LineTap>(std::move(device), tap_);
            }),
            [this](const MessageBoxRequest& request) { return Answer(request); });
        program_->context.endApplication = [this] { ++ends_; };
        window_ = std::make_unique<TfmMain>(program_->context);

        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->btEnviar->isEnabled(); },
                                    kRecognitionPatienceMs))
            << "the printer was not recognised";
        const std::lock_guard<std::mutex> guard(tap_.lock);
        tap_.fault = printer.wire;
    }

    // A technician pressing Enter: the default button, unless the case answers otherwise.
    MsgResult Answer(const MessageBoxRequest& request)
    {
        shown_.push_back(request);
        for (const auto& [start, answer] : answers_) {
            if (request.text.starts_with(start)) {
                return answer;
            }
        }
        return request.defaultButton;
    }

    void Press() { window_->btEnviar->click(); }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& request : shown_) {
            texts.push_back(request.text);
        }
        return texts;
    }

    // Stops the printer so that what it holds may be looked at.
    sim::PrinterModel& StoppedPrinter()
    {
        sim_->Stop();
        return sim_->Printer();
    }

    std::uint32_t LastSpeed()
    {
        const std::lock_guard<std::mutex> guard(tap_.lock);
        return tap_.speeds.empty() ? 0 : tap_.speeds.back();
    }

    // After every outcome before the loader entry: the program runs on as it was.
    void ExpectStillRunning()
    {
        EXPECT_EQ(ends_, 0);
        EXPECT_TRUE(window_->btEnviar->isEnabled());
        EXPECT_TRUE(program_->serial.IsOpen());
    }

    VariantConfig variant_ = VariantLeHe();
    std::unique_ptr<sim::BackgroundSim> sim_;
    testing::PortsDirectory ports_;
    TapRecord tap_;
    std::vector<std::pair<std::string, MsgResult>> answers_;
    std::vector<MessageBoxRequest> shown_;
    int ends_ = 0;
    std::unique_ptr<Program> program_;
    std::unique_ptr<TfmMain> window_;
};

const std::string kConfirmation = "Confirma atualização?";
const std::string kTryAgain = "Tente novamente!";
const std::string kSuccess =
    "Arquivo transferido com sucesso!\r\n\nDesligue e ligue a impressora para que a\r\n"
    "atualização seja finalizada!";
const std::string kConversion =
    "Conversão de impressora L/M/H para novo modelo L-e/H-e.\r\n"
    "Esse procedimento não poderá ser desfeito!\r\n\nDeseja continuar?";

Printer LeHe(sim::FaultScript faults = {}, WireFault wire = {})
{
    return {VariantLeHe, "10078", "01.20.00", '1', std::move(faults), std::move(wire)};
}

sim::FaultScript Refusals(std::vector<sim::BlockRefusal> refusals)
{
    sim::FaultScript faults;
    faults.blockRefusals = std::move(refusals);
    return faults;
}

// Names a table's row in test listings, in place of its bytes.
template <typename Row>
requires std::same_as<decltype(Row::name), const char*>
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}
const auto kRowName = [](const auto& row) { return std::string(row.param.name); };

// ---- Outcomes before the loader entry: the program keeps running -------------------------

struct BeforeLoaderCase {
    const char* name;
    Printer printer;
    std::vector<std::string> texts;
};

class BeforeLoaderTest : public UpdateFaultsTest,
                         public ::testing::WithParamInterface<BeforeLoaderCase> {};

TEST_P(BeforeLoaderTest, TellsTheUserAndKeepsRunningWithoutEnteringTheLoader)
{
    Start(GetParam().printer);
    Press();
    EXPECT_EQ(Texts(), GetParam().texts);
    ExpectStillRunning();
    EXPECT_FALSE(StoppedPrinter().LoaderEverEntered());
}

INSTANTIATE_TEST_SUITE_P(
    Gates, BeforeLoaderTest,
    ::testing::Values(BeforeLoaderCase{"EthEBelowItsMinimum",
                                       {VariantEthE, "10077", "02.09.99"},
                                       {"Somente para impressora V.02.10.00\r\n ou superior"}},
                      BeforeLoaderCase{
                          "LpUpToSerialOnlyOnInterface2",
                          {VariantLp, "10073", "02.00.05", '2'},
                          {kConfirmation,
                           "Impressoras até a V.02.00.05 só podem\r\nser atualizadas pela porta "
                           "serial"}},
                      // The printer goes silent between its recognition and the press.
                      BeforeLoaderCase{"SilentPresenceCheck",
                                       {VariantLeHe,
                                        "10078",
                                        "01.20.00",
                                        '1',
                                        {},
                                        [](Bytes& frame) {
                                            return frame != Bytes{0x1B, 0xC7};
                                        }},
                                       {kConfirmation, kTryAgain}}),
    kRowName);

TEST_F(UpdateFaultsTest, VersionQuestionAndConfirmationDefaults)
{
    // The question warns against going on, so Enter there is No; the confirmation's is Yes.
    Start({VariantLeHe, "10078", "01.21.04"});
    answers_ = {{"Confirma", MsgResult::No}};
    Press();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].defaultButton, MsgResult::No);
    answers_ = {{"Impressora já", MsgResult::Yes}, {"Confirma", MsgResult::No}};
    Press();
    ASSERT_EQ(shown_.size(), 3u);
    EXPECT_EQ(shown_[2].text, kConfirmation);
    EXPECT_EQ(shown_[2].defaultButton, MsgResult::Yes);
    ExpectStillRunning();
    EXPECT_FALSE(StoppedPrinter().LoaderEverEntered());
}

// ---- Transfer errors: told by number, and the program ends -------------------------------

struct TransferErrorCase {
    const char* name;
    Printer printer;
    int error;
};

class TransferErrorTest : public UpdateFaultsTest,
                          public ::testing::WithParamInterface<TransferErrorCase> {};

TEST_P(TransferErrorTest, ShowsItsNumberAndEndsTheProgram)
{
    Start(GetParam().printer);
    Press();
    ASSERT_EQ(Texts(), (std::vector<std::string>{kConfirmation,
                                                 "Erro ao transferir arquivo [" +
                                                     std::to_string(GetParam().error) + "]."}));
    EXPECT_EQ(shown_.back().caption, "Erro");
    EXPECT_EQ(shown_.back().icon, platform::MsgIcon::Error);
    EXPECT_EQ(ends_, 1);
    EXPECT_FALSE(window_->btEnviar->isEnabled());
    // Nothing is sent after a failure: the printer never sees the end frame.
    EXPECT_EQ(StoppedPrinter().TransfersEnded(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, TransferErrorTest,
    ::testing::Values(
        // A header damaged on the way announces no blocks, which the loader aborts.
        TransferErrorCase{"HeaderAborted",
                          LeHe({},
                               [](Bytes& frame) {
                                   if (IsHeader(frame)) {
                                       frame[1] = frame[2] = 0;
                                   }
                                   return true;
                               }),
                          0},
        TransferErrorCase{"AbortAfterAChecksumRefusal", LeHe(Refusals({{1, 1, 1}, {1, 4, 1}})), 1},
        TransferErrorCase{"AbortAfterAResendRequest", LeHe(Refusals({{1, 2, 1}, {1, 4, 1}})), 2},
        TransferErrorCase{"AbortOfALateBlock", LeHe(Refusals({{2, 4, 1}})), 3},
        TransferErrorCase{"SilentAfterABlock", LeHe([] {
                              sim::FaultScript faults;
                              faults.silentAfterBlock = 1;
                              return faults;
                          }()),
                          4}),
    kRowName);

TEST_F(UpdateFaultsTest, ImageRefusedAtTheEndFrameIsAnErrorNotASuccess)
{
    // A header sum damaged on the way: every block arrives, and the loader refuses the image
    // when the end frame asks it to check the whole.
    Start(LeHe({}, [](Bytes& frame) {
        if (IsHeader(frame)) {
            frame[4] ^= 0x01;
        }
        return true;
    }));
    Press();
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{kConfirmation, "Erro ao transferir arquivo [3]."}));
    EXPECT_EQ(ends_, 1);
    const auto& report = StoppedPrinter().Report();
    EXPECT_TRUE(report.ended);
    EXPECT_FALSE(report.checked);
}

// ---- Updates that succeed despite the loader's requests ----------------------------------

TEST_F(UpdateFaultsTest, HeaderResentOnRequestAtTheSerialPortsSpeed)
{
    sim::FaultScript faults;
    faults.headerRetries = 2;
    Start(LeHe(faults));
    Press();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirmation, kSuccess}));
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(LastSpeed(), 57600u);
    auto& printer = StoppedPrinter();
    EXPECT_EQ(printer.LineSpeed(), 57600u);
    EXPECT_EQ(printer.Report().headerResends, 2u);
    EXPECT_TRUE(printer.Report().checked);
    EXPECT_EQ(printer.Image(), Padded(kSmallImage0));
}

TEST_F(UpdateFaultsTest, RestartAtTheLastBlockOnTheOtherInterfacesSpeed)
{
    Printer printer = LeHe(Refusals({{2, 3, 1}}));
    printer.interfaceByte = '2';
    Start(printer);

    // The bar as the user sees it, sampled while the command serves the window.
    std::vector<int> bar;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!window_->ProgressBar->isHidden() &&
            (bar.empty() || bar.back() != window_->ProgressBar->value())) {
            bar.push_back(window_->ProgressBar->value());
        }
    });
    sampler.start(20);
    Press();
    sampler.stop();

    EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirmation, kSuccess}));
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(bar, (std::vector<int>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(LastSpeed(), 115200u);
    auto& sim = StoppedPrinter();
    EXPECT_EQ(sim.LineSpeed(), 115200u);
    EXPECT_EQ(sim.Report().restarts, 1u);
    EXPECT_EQ(sim.Report().headerResends, 0u);
    EXPECT_TRUE(sim.Report().checked);
    EXPECT_EQ(sim.Image(), Padded(kSmallImage0));
}

TEST_F(UpdateFaultsTest, ConversionAnsweredYesSendsTheSecondImage)
{
    Start({VariantLeHe, "10071", "01.30.00"});
    answers_ = {{"Conversão", MsgResult::Yes}};
    Press();
    ASSERT_EQ(Texts(), (std::vector<std::string>{kConversion, kConfirmation, kSuccess}));
    // Only the conversion question is asked, although the version is past the target.
    EXPECT_EQ(shown_[0].defaultButton, MsgResult::No);
    EXPECT_EQ(ends_, 1);
    auto& printer = StoppedPrinter();
    EXPECT_TRUE(printer.Report().checked);
    EXPECT_EQ(printer.Image(), Padded(kSmallImage1));
}

TEST_F(UpdateFaultsTest, SilentLoaderEntryLeavesTheProgramForASecondPress)
{
    // The first loader-entry frame is lost on the way; the second arrives.
    auto entries = std::make_shared<int>(0);
    Start(LeHe({}, [entries](Bytes& frame) { return !IsLoaderEntry(frame) || ++*entries > 1; }));
    Press();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirmation, kTryAgain}));
    ExpectStillRunning();

    // The watcher is gone; the second press has none to stop and runs the whole update.
    shown_.clear();
    Press();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirmation, kSuccess}));
    EXPECT_EQ(*entries, 2);
    EXPECT_EQ(ends_, 1);
    auto& printer = StoppedPrinter();
    EXPECT_TRUE(printer.Report().checked);
    EXPECT_EQ(printer.Image(), Padded(kSmallImage0));
}

}  // namespace
}  // namespace brenvo
