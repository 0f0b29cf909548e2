// The whole program, wired as it runs for a technician, pressing "Atualizar" against the
// simulated printer and its faults: what the user is told, whether the program ends, and what
// reached the printer. Real time throughout (the loader's 15 s start-up included), so each case
// that gets as far as the transfer sends a small image of three blocks.
//
// Faults the printer cannot be asked for are made on the wire: a tap between the program and the
// network port records the speeds the port is set to and may swallow or alter a frame on its way.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundSim.h"
#include "ForwardingDevice.h"
#include "HurryingClock.h"
#include "PortsDirectory.h"
#include "QtApplicationFixture.h"
#include "ScriptedHost.h"
#include "app/Program.h"
#include "ports/ComMap.h"
#include "rfc2217/Rfc2217Device.h"
#include "ui/FormLayout.h"

namespace fs = std::filesystem;

namespace brenvo {

using app::Program;

using ui::FormLayout;
using ui::FormLayoutEthE;
using ui::FormLayoutLeHe;
using ui::FormLayoutLp;
using ui::TfmMain;

using variants::FirmwareImage;
using variants::VariantConfig;
using variants::VariantEthE;
using variants::VariantLeHe;
using variants::VariantLp;

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::MessageBoxRequest;
using platform::MsgResult;

// Start-up of the watcher and one identification take about 2.5 s; the rest is room for a
// loaded machine.
constexpr int kRecognitionPatienceMs = 30000;
constexpr std::size_t kBlockPayload = 1020;
// Far more than the simulator's loop needs to take a console line in (it wakes on it at once).
constexpr int kConsoleLeadMs = 200;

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

// The window's layout of the build whose record `variant` gives.
const FormLayout& LayoutOf(const VariantConfig& (*variant)())
{
    if (variant == &VariantLp) {
        return FormLayoutLp();
    }
    if (variant == &VariantEthE) {
        return FormLayoutEthE();
    }
    return FormLayoutLeHe();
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
    std::vector<Bytes> written;         // every frame that went on to the printer, in order
    WireFault fault;
};

class LineTap final : public testing::ForwardingDevice {
public:
    LineTap(std::unique_ptr<platform::SerialDevice> inner, TapRecord& record)
        : ForwardingDevice(std::move(inner)), record_(record)
    {
    }
    bool Configure(std::uint32_t baud) override
    {
        {
            const std::lock_guard<std::mutex> guard(record_.lock);
            record_.speeds.push_back(baud);
        }
        return ForwardingDevice::Configure(baud);
    }
    bool Write(const std::uint8_t* bytes, std::size_t length) override
    {
        Bytes frame(bytes, bytes + length);
        {
            const std::lock_guard<std::mutex> guard(record_.lock);
            if (record_.fault && !record_.fault(frame)) {
                return true;
            }
            record_.written.push_back(frame);
        }
        return ForwardingDevice::Write(frame.data(), frame.size());
    }

private:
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
    WireFault wire{};            // armed once the printer has been recognised...
    bool wireFromStart = false;  // ...or from the start, for faults during the recognition
};

class UpdateFaultsTest : public platform::testing::WithQtApplication<QApplication> {
protected:
    void TearDown() override
    {
        std::thread poster;
        {
            const std::lock_guard<std::mutex> guard(tap_.lock);
            poster.swap(poster_);
        }
        if (poster.joinable()) {
            poster.join();
        }
        window_.reset();
        program_.reset();
        if (sim_) {
            sim_->Stop();
        }
    }

    // Starts the printer and the program, and waits until the window has recognised it.
    void Start(const Printer& printer)
    {
        Launch(printer);
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->btEnviar->isEnabled(); },
                                    kRecognitionPatienceMs))
            << "the printer was not recognised";
        const std::lock_guard<std::mutex> guard(tap_.lock);
        tap_.fault = printer.wire;
    }

    // Starts the printer and the program with its window.
    void Launch(const Printer& printer)
    {
        if (printer.wireFromStart) {
            tap_.fault = printer.wire;
        }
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
            variant_, LayoutOf(printer.variant),
            ports_.Environment([this](const rfc2217::NetworkPortAddress& address)
                                   -> std::unique_ptr<platform::SerialDevice> {
                auto device = rfc2217::OpenRfc2217Device(address);
                if (!device) {
                    return nullptr;
                }
                return std::make_unique<LineTap>(std::move(device), tap_);
            }),
            [this](const MessageBoxRequest& request) { return Answer(request); },
            truePauses_ ? static_cast<platform::Clock&>(system_) : hurried_);
        program_->context.endApplication = [this] { ++ends_; };
        window_ = std::make_unique<TfmMain>(program_->context);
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
        EXPECT_TRUE(program_->session.IsOpen());
    }

    // Lets `line` reach the printer's console the first time the program writes a frame that
    // starts with `prefix`, just before that frame goes on.
    WireFault ConsoleAt(Bytes prefix, std::string line)
    {
        auto sent = std::make_shared<bool>(false);
        return [this, prefix = std::move(prefix), line = std::move(line), sent](Bytes& frame) {
            if (!*sent && frame.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), frame.begin())) {
                *sent = true;
                sim_->Post(line);
                // The printer's loop takes the line in before the frame comes.
                std::this_thread::sleep_for(std::chrono::milliseconds(kConsoleLeadMs));
            }
            return true;
        };
    }

    bool LedIs(const QLabel* holder) const
    {
        return window_->Led->pixmap().toImage() == holder->pixmap().toImage();
    }

    // Recognised and settled: the version shown, "Atualizar" enabled, the LED steadily green.
    bool Recognised() const
    {
        return window_->btEnviar->isEnabled() && !window_->TimerNoImpr->isActive() &&
               LedIs(window_->LedVerde) && program_->session.PrinterReady();
    }

    // How long closing the window takes, watcher and port included.
    std::chrono::milliseconds TimeToClose()
    {
        const auto start = std::chrono::steady_clock::now();
        window_.reset();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

    std::vector<Bytes> Written()
    {
        const std::lock_guard<std::mutex> guard(tap_.lock);
        return tap_.written;
    }

    VariantConfig variant_ = VariantLeHe();
    std::thread poster_;  // sends the printer a console line later; set under tap_.lock
    std::unique_ptr<sim::BackgroundSim> sim_;
    testing::PortsDirectory ports_;
    TapRecord tap_;
    std::vector<std::pair<std::string, MsgResult>> answers_;
    std::vector<MessageBoxRequest> shown_;
    int ends_ = 0;
    // The loader's long pauses are passed over, so that a case takes the time of its exchanges;
    // a case set to the true pauses (before Start) runs them as the program does.
    bool truePauses_ = false;
    testing::HurryingClock hurried_;
    platform::SystemClock system_;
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

// At the true pauses: the loader's start-up and the pause after the header as the program has them.
TEST_F(UpdateFaultsTest, HeaderResentOnRequestAtTheSerialPortsSpeed)
{
    sim::FaultScript faults;
    faults.headerRetries = 2;
    truePauses_ = true;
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

// COM1 is bound when the window lists it. Its entry leads elsewhere from the loader entry on
// (another adapter took the link), and the image still goes to the printer waiting in its loader.
TEST_F(UpdateFaultsTest, TheReopenAfterTheLoaderEntryReachesThePrinterInItsLoader)
{
    sim::BackgroundSim elsewhere;
    std::string error;
    ASSERT_TRUE(elsewhere.Start(error)) << error;
    auto moved = std::make_shared<bool>(false);
    Start(LeHe({}, [this, moved, url = elsewhere.Url()](Bytes& frame) {
        if (!*moved && IsLoaderEntry(frame)) {
            *moved = true;
            ports_.PinNetwork("com1", url);
        }
        return true;
    }));
    Press();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirmation, kSuccess}));
    EXPECT_TRUE(*moved);
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(StoppedPrinter().Image(), Padded(kSmallImage0));
    elsewhere.Stop();
    EXPECT_FALSE(elsewhere.Printer().LoaderEverEntered());
}

// ---- The line and the printer misbehave --------------------------------------------------
//
// Each case also looks at every frame the program wrote, as the printer's connector saw it: the
// commands of a recognition, and from the loader entry on exactly the frames of the image, in
// order and each byte for byte.

const Bytes kIdentify = {0x1B, 0xC3};
const Bytes kInformation = {0x1B, 0xC7};
const Bytes kInterface = {0x1B, 0xE5};

sim::test::PaddedImage SmallImage0()
{
    return sim::test::Pad(Bytes(kSmallImage0.begin(), kSmallImage0.end()));
}

// A frame as a short word: what it is, and WRONG when a byte differs from what it should be.
std::string Describe(const Bytes& frame)
{
    static const sim::test::PaddedImage image = SmallImage0();
    if (frame == kIdentify) {
        return "identify";
    }
    if (frame == kInformation) {
        return "info";
    }
    if (frame == kInterface) {
        return "interface";
    }
    if (IsLoaderEntry(frame)) {
        return frame == sim::test::LoaderEntryFrame(sim::kDefaultInfoBlock) ? "entry"
                                                                            : "entry WRONG";
    }
    if (IsHeader(frame)) {
        return frame == sim::test::HeaderFrame(image.blocks, image.sum) ? "header" : "header WRONG";
    }
    if (frame.size() == 1024 && frame[0] == 0x01) {
        const auto block = static_cast<std::uint16_t>(frame[1] << 8 | frame[2]);
        const bool right = block < image.blocks && frame == sim::test::DataFrame(image, block);
        return "block " + std::to_string(block) + (right ? "" : " WRONG");
    }
    if (frame == sim::test::EndFrame()) {
        return "end";
    }
    return "unknown frame of " + std::to_string(frame.size()) + " bytes";
}

// The words for what the program wrote from the loader entry on, and a failure for any frame
// before it that is not one of the printer's commands.
std::vector<std::string> TransferFrames(const std::vector<Bytes>& written)
{
    std::vector<std::string> words;
    for (const auto& frame : written) {
        if (IsLoaderEntry(frame)) {
            words.clear();
        }
        words.push_back(Describe(frame));
    }
    for (const auto& frame : written) {
        if (IsLoaderEntry(frame)) {
            break;
        }
        const std::string word = Describe(frame);
        EXPECT_TRUE(word == "identify" || word == "info" || word == "interface") << word;
    }
    return words;
}

// The frames of a transfer of the small image that stopped after `blocks` data frames.
std::vector<std::string> TransferOf(std::size_t blocks, bool header = true, bool end = false)
{
    std::vector<std::string> words = {"entry"};
    if (header) {
        words.emplace_back("header");
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        words.push_back("block " + std::to_string(b));
    }
    if (end) {
        words.emplace_back("end");
    }
    return words;
}

std::string TransferError(int number)
{
    return "Erro ao transferir arquivo [" + std::to_string(number) + "].";
}

struct LineFaultCase {
    const char* name;
    sim::FaultScript faults;
    Bytes postAt;  // the frame at which `post` reaches the printer's console; empty: none
    std::string post;
    std::string message;
    std::vector<std::string> frames;  // what the program wrote from the loader entry on
    bool headerSeen;                  // ...and what the printer took of it
    std::uint32_t blocksStored;
    bool ended;
};

class LineFaultTest : public UpdateFaultsTest,
                      public ::testing::WithParamInterface<LineFaultCase> {};

// Every outcome after the loader entry ends the program, with the message for it; the
// printer has taken the image up to where the line failed, and nothing after that was sent.
TEST_P(LineFaultTest, EndsTheProgramWithItsMessageAndSendsNoWrongFrame)
{
    const LineFaultCase& row = GetParam();
    Printer printer = LeHe(row.faults);
    if (!row.post.empty()) {
        printer.wire = ConsoleAt(row.postAt, row.post);
    }
    Start(printer);
    Press();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirmation, row.message}));
    EXPECT_EQ(ends_, 1);
    EXPECT_FALSE(window_->btEnviar->isEnabled());
    EXPECT_EQ(TransferFrames(Written()), row.frames);

    auto& sim = StoppedPrinter();
    const auto& report = sim.Report();
    EXPECT_EQ(report.headerSeen, row.headerSeen);
    EXPECT_EQ(report.blocksStored, row.blocksStored);
    EXPECT_EQ(report.ended, row.ended);
    EXPECT_EQ(report.resends + report.restarts + report.headerResends, 0u);
    if (row.headerSeen) {
        const Bytes padded = Padded(kSmallImage0);
        const auto stored = static_cast<std::ptrdiff_t>(row.blocksStored * kBlockPayload);
        EXPECT_TRUE(std::equal(padded.begin(), padded.begin() + stored, sim.Image().begin()));
        EXPECT_EQ(report.checked, row.ended);
    }
}

sim::FaultScript Dropped(std::string_view at)
{
    sim::FaultScript faults;
    EXPECT_TRUE(sim::ParseDropAt(at, faults)) << at;
    return faults;
}

const Bytes kBlock1Start = {0x01, 0x00, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Transfer, LineFaultTest,
    ::testing::Values(
        // A pulled cable fails every later wait at once: no answer, error 4.
        LineFaultCase{"DroppedAtTheHeader",
                      Dropped("header"),
                      {},
                      "",
                      TransferError(4),
                      TransferOf(0),
                      false,
                      0,
                      false},
        LineFaultCase{"DroppedAtBlock0",
                      Dropped("block:0"),
                      {},
                      "",
                      TransferError(4),
                      TransferOf(1),
                      true,
                      0,
                      false},
        LineFaultCase{"DroppedMidImage",
                      Dropped("block:1"),
                      {},
                      "",
                      TransferError(4),
                      TransferOf(2),
                      true,
                      1,
                      false},
        // The end frame's answer is not looked at: the user hears of success although the
        // printer never had the end frame, and is told to switch it off and on.
        LineFaultCase{"DroppedAtTheEndFrame",
                      Dropped("end"),
                      {},
                      "",
                      kSuccess,
                      TransferOf(3, true, true),
                      true,
                      3,
                      false},
        // Switched off as block 1 comes: it goes unanswered for the whole Long wait.
        LineFaultCase{"PowerOffMidImage",
                      {},
                      kBlock1Start,
                      "off",
                      TransferError(4),
                      TransferOf(2),
                      true,
                      1,
                      false},
        // Any answer that is no refusal lets the transfer go on, and so does a flood; the
        // printer still takes every frame whole, so the update is a real success.
        LineFaultCase{"FloodDuringTheTransfer",
                      {},
                      kBlock1Start,
                      "flood 60000",
                      kSuccess,
                      TransferOf(3, true, true),
                      true,
                      3,
                      true}),
    kRowName);

// ---- Faults while the printer is recognised: the program survives and tells nothing --------

TEST_F(UpdateFaultsTest, PowerOffDuringARecognitionShowsNoPrinterUntilItIsBack)
{
    Printer printer = LeHe();
    printer.wire = ConsoleAt(kInformation, "off");
    printer.wireFromStart = true;
    Launch(printer);
    // The information command goes unheard; after its Long wait the watcher finds CTS down.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return LedIs(window_->LedVermelho) && window_->TimerNoImpr->isActive() &&
                   !window_->btEnviar->isEnabled() && window_->lbVersion->text().isEmpty() &&
                   !Written().empty();
        },
        kRecognitionPatienceMs));
    EXPECT_FALSE(program_->session.PrinterReady());

    sim_->Post("on");
    ASSERT_TRUE(QTest::qWaitFor([this] { return Recognised(); }, kRecognitionPatienceMs));
    EXPECT_EQ(window_->lbVersion->text().toStdString(), "01.20.00");
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(ends_, 0);
    EXPECT_EQ(TransferFrames(Written()).size(), Written().size()) << "commands only";
}

struct RecognitionCase {
    const char* name;
    sim::FaultScript faults;
    std::string version;  // shown once recognised
};

class RecognitionFaultTest : public UpdateFaultsTest,
                             public ::testing::WithParamInterface<RecognitionCase> {};

TEST_P(RecognitionFaultTest, EndsRecognisedWithoutAWordToTheUser)
{
    Launch(LeHe(GetParam().faults));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Recognised(); }, kRecognitionPatienceMs));
    EXPECT_EQ(window_->lbVersion->text().toStdString(), GetParam().version);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(ends_, 0);
    EXPECT_EQ(TransferFrames(Written()).size(), Written().size()) << "commands only";
}

sim::FaultScript ReplyFaults(std::vector<sim::ReplyFault> garbage,
                             std::vector<sim::ReplyFault> split)
{
    sim::FaultScript faults;
    faults.garbageReplies = std::move(garbage);
    faults.splitReplies = std::move(split);
    return faults;
}

const sim::ReplyTarget kIdentifyReply{sim::ReplyKind::Identify, 0};
const sim::ReplyTarget kInformationReply{sim::ReplyKind::Information, 0};

INSTANTIATE_TEST_SUITE_P(
    Replies, RecognitionFaultTest,
    ::testing::Values(
        // Both identify replies of the first attempt: the retry recognises the printer.
        RecognitionCase{"GarbageIdentifyReplies", ReplyFaults({{kIdentifyReply, 2}}, {}),
                        "01.20.00"},
        RecognitionCase{"SplitIdentifyReplies", ReplyFaults({}, {{kIdentifyReply, 2}}),
                        "01.20.00"}),
    kRowName);

TEST_F(UpdateFaultsTest, SplitInformationReplyLeavesAnInformationBlockTheLoaderRefuses)
{
    // The first half of the reply holds the whole version, so the printer is recognised; the
    // rest of its information block reads as zeros, and the loader-entry frame that echoes it
    // is not this printer's. It stays in its firmware and does not answer.
    Launch(LeHe(ReplyFaults({}, {{kInformationReply, 1}})));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Recognised(); }, kRecognitionPatienceMs));
    EXPECT_EQ(window_->lbVersion->text().toStdString(), "01.20.00");
    Press();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirmation, kTryAgain}));
    ExpectStillRunning();
    EXPECT_EQ(TransferFrames(Written()), std::vector<std::string>{"entry WRONG"});
    EXPECT_EQ(LastSpeed(), 9600u);
    EXPECT_FALSE(StoppedPrinter().LoaderEverEntered());
}

TEST_F(UpdateFaultsTest, FloodDuringARecognitionIsOutlastedAndThePrinterRecognised)
{
    // About six seconds of bytes without a gap from the first identify command on.
    Printer printer = LeHe();
    printer.wire = ConsoleAt(kIdentify, "flood 6000");
    printer.wireFromStart = true;
    Launch(printer);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Recognised(); }, 2 * kRecognitionPatienceMs));
    EXPECT_EQ(window_->lbVersion->text().toStdString(), "01.20.00");
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(TransferFrames(Written()).size(), Written().size()) << "commands only";
}

// The flood's bytes stand where the information reply's version belongs, however the bursts
// fall: they start as the information command goes out, so the reply's burst begins with them
// (or is them). Not a version, so not an answer: the next attempt recognises the printer with
// its own version, and nothing of the flood is shown or echoed.
TEST_F(UpdateFaultsTest, FloodBeforeTheInformationReplyIsNotTakenForTheVersion)
{
    Printer printer = LeHe();
    printer.wire = ConsoleAt(kInformation, "flood 150");
    printer.wireFromStart = true;
    Launch(printer);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Recognised(); }, 2 * kRecognitionPatienceMs));
    EXPECT_EQ(window_->lbVersion->text().toStdString(), "01.20.00");
    EXPECT_TRUE(shown_.empty());
    const std::vector<Bytes> written = Written();
    EXPECT_GE(std::count(written.begin(), written.end(), kInformation), 2)
        << "the flooded reply was not taken";
}

TEST_F(UpdateFaultsTest, CloseDuringTheDrainOfAnEndlessFloodIsPrompt)
{
    // A printer that hears nothing (every identify command is lost on the way) until the
    // second attempt has waited in vain; then, as that retry pauses before its drain of late
    // bytes, a flood that does not end. At 230400 bit/s the flood fills a whole burst every
    // 52 ms, so each Short wait of the drain gets one.
    static constexpr int kFloodAfterMs = 2200;  // the Medium wait and 200 ms into the pause
    static constexpr std::uint32_t kFastest = 230400;
    auto identifies = std::make_shared<int>(0);
    auto floodAt = std::make_shared<std::chrono::steady_clock::time_point>();
    Printer printer = LeHe();
    printer.wireFromStart = true;
    printer.wire = [this, identifies, floodAt](Bytes& frame) {
        if (frame != kIdentify) {
            return true;
        }
        if (!tap_.speeds.empty() && tap_.speeds.back() == kFastest && ++*identifies == 3) {
            *floodAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFloodAfterMs);
            poster_ = std::thread([this, at = *floodAt] {
                std::this_thread::sleep_until(at);
                sim_->Post("flood 100000000");
            });
        }
        return false;
    };
    Launch(printer);
    window_->cbSpeedPC->setCurrentText(QString::number(kFastest));
    window_->cbPortaChange();
    ASSERT_EQ(LastSpeed(), kFastest);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard<std::mutex> guard(tap_.lock);
            return *identifies >= 3 &&
                   std::chrono::steady_clock::now() > *floodAt + std::chrono::seconds(1);
        },
        kRecognitionPatienceMs));
    const auto closing = TimeToClose();
    // The stop ends the drain at once. Were the drain bounded only by its own limit, the close
    // would wait up to 2 s more; were it not bounded at all, for ever.
    EXPECT_LT(closing, std::chrono::milliseconds(1500));
    RecordProperty("close_ms", static_cast<int>(closing.count()));
    const std::lock_guard<std::mutex> guard(tap_.lock);
    EXPECT_EQ(*identifies, 3) << "closed while the second attempt drained";
    EXPECT_TRUE(shown_.empty());
}

struct FlapCase {
    const char* name;
    int periodMs;
    int changes;
    bool redSeen;  // the watcher is sure to notice
};

class CtsFlapTest : public UpdateFaultsTest, public ::testing::WithParamInterface<FlapCase> {};

TEST_P(CtsFlapTest, WindowSurvivesAndSettlesGreenOnceTheLineIsSteady)
{
    // Three seconds of a loose CTS contact from the first identify command on; the printer
    // itself stays on and answers throughout.
    const FlapCase& row = GetParam();
    const auto flapping = std::chrono::milliseconds(kConsoleLeadMs + row.periodMs * row.changes);
    Printer printer = LeHe();
    printer.wire = ConsoleAt(
        kIdentify, "flap " + std::to_string(row.periodMs) + " " + std::to_string(row.changes));
    printer.wireFromStart = true;
    Launch(printer);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Written().empty(); }, kRecognitionPatienceMs));
    const auto flappingEnds = std::chrono::steady_clock::now() + flapping;

    // Meanwhile the LED shows one of its three colours, and red too: the watcher sees the line.
    std::map<std::string, int> seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const std::string colour = LedIs(window_->LedVermelho)  ? "red"
                                   : LedIs(window_->LedAmarelo) ? "yellow"
                                   : LedIs(window_->LedVerde)   ? "green"
                                                                : "other";
        ++seen[colour];
    });
    sampler.start(20);
    while (std::chrono::steady_clock::now() < flappingEnds) {
        QTest::qWait(20);
    }
    sampler.stop();
    EXPECT_EQ(seen.count("other"), 0u);
    if (row.redSeen) {
        EXPECT_GT(seen["red"], 0);
    }

    // Once the line is steady, the printer is recognised (again) and shown as ready.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Recognised(); }, kRecognitionPatienceMs));
    EXPECT_EQ(window_->lbVersion->text().toStdString(), "01.20.00");
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(TransferFrames(Written()).size(), Written().size()) << "commands only";

    // Settled, the watcher only polls CTS: it stops within one poll.
    const auto closing = TimeToClose();
    EXPECT_LT(closing, std::chrono::seconds(2));
    RecordProperty("close_ms", static_cast<int>(closing.count()));
}

INSTANTIATE_TEST_SUITE_P(Periods, CtsFlapTest,
                         ::testing::Values(
                             // Half the watcher's 100 ms poll: each look may find the line as the
                             // one before, so the watcher need not notice at all.
                             FlapCase{"Every50Ms", 50, 60, false},
                             // Out of step with the poll: the watcher sees changes, drops the
                             // printer and finds it again.
                             FlapCase{"Every30Ms", 30, 100, true}),
                         kRowName);

}  // namespace
}  // namespace brenvo
