// The window's update, wired as the program runs it, against the simulated printer in real
// time: each press leaves its line in the record, and the host is kept awake from the loader
// entry until the attempt ends, both done before the user sees the outcome, with the window's
// questions and messages as they always were.

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ForwardingDevice.h"
#include "HurryingClock.h"
#include "QtApplicationFixture.h"
#include "SimulatedPrinter.h"
#include "StandInLoginManager.h"
#include "app/Program.h"
#include "rfc2217/Rfc2217Device.h"
#include "ui/FormLayout.h"

namespace brenvo {

using app::Program;

using ui::FormLayoutLeHe;
using ui::TfmMain;

using variants::VariantLeHe;

namespace {

using platform::MessageBoxRequest;
using platform::MsgResult;

// Recognition takes about 2.5 s; the rest is room for a loaded machine.
constexpr int kRecognitionPatienceMs = 20000;

// A network port whose line cannot go faster than `fastest`: a faster speed is answered with that
// one, which the line then runs at, as such a server answers.
class SlowLine final : public testing::ForwardingDevice {
public:
    SlowLine(std::shared_ptr<platform::SerialDevice> inner, std::uint32_t fastest)
        : ForwardingDevice(std::move(inner)), fastest_(fastest)
    {
    }
    bool Configure(std::uint32_t baud) override
    {
        if (baud <= fastest_) {
            refused_.reset();
            return ForwardingDevice::Configure(baud);
        }
        ForwardingDevice::Configure(fastest_);
        refused_ = platform::SpeedRefusal(baud, fastest_);
        return false;
    }
    std::optional<platform::PortError> Fault() const override
    {
        return refused_ ? refused_ : ForwardingDevice::Fault();
    }

private:
    std::uint32_t fastest_;
    std::optional<platform::PortError> refused_;
};

std::vector<QJsonObject> Records(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<QJsonObject> records;
    for (std::string line; std::getline(in, line);) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(document.isObject()) << line;
        records.push_back(document.object());
    }
    return records;
}

class WindowUpdateTest : public platform::testing::WithQtApplication<QApplication> {
protected:
    explicit WindowUpdateTest(sim::ServerOptions server = {}) : sim_({}, {}, server) {}

    void SetUp() override
    {
        ASSERT_EQ(sim_.Start(), "");
        // Once armed, the port will not open again: the reopen at the transfer speed fails,
        // which ends the attempt right after the loader entry.
        program_ = std::make_unique<Program>(
            VariantLeHe(), FormLayoutLeHe(),
            sim_.ports.Environment([this](const rfc2217::NetworkPortAddress& address)
                                       -> std::unique_ptr<platform::SerialDevice> {
                if (failOpens_) {
                    holdingAtReopen_ = login_.Holding();
                    if (endAtReopen_) {
                        window_->EndRequested();
                    }
                    stopsHeldAtReopen_ = stops_.Held();
                    if (stopAtReopen_) {
                        window_->StopRequested();
                        window_->StopRequested();
                    }
                    return nullptr;
                }
                if (slowLineAtReopen_) {
                    std::shared_ptr<platform::SerialDevice> line =
                        rfc2217::OpenRfc2217Device(address);
                    return line ? std::make_unique<SlowLine>(std::move(line), 9600) : nullptr;
                }
                if (throwAtOpen_) {
                    // As when the reader thread of the reopened port cannot start.
                    throw std::system_error(
                        std::make_error_code(std::errc::resource_unavailable_try_again),
                        "reader thread");
                }
                return rfc2217::OpenRfc2217Device(address);
            }),
            [this](const MessageBoxRequest& request) { return Answer(request); }, time_);
        program_->session.Settings().loginManager = &login_;
        program_->context.terminalStops = &stops_;
        program_->context.stopProgram = [this] { ++stopped_; };
        program_->context.tellTerminal = [this](const std::string& text) { told_ += text; };
        // As the application's quit does: it closes every window first, and a window that
        // refuses keeps the program running.
        program_->context.endApplication = [this] {
            ++ends_;
            closedAtEnd_ = window_->close();
        };
        ASSERT_TRUE(program_->session.Settings().recordFile.has_value());
        window_ = std::make_unique<TfmMain>(program_->context);
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->btEnviar->isEnabled(); },
                                    kRecognitionPatienceMs))
            << "the printer was not recognised";
    }

    void TearDown() override
    {
        window_.reset();
        program_.reset();
        sim_.printer.Stop();
    }

    MsgResult Answer(const MessageBoxRequest& request)
    {
        // What the record and the lock were when the user is shown anything.
        const auto records = Records(*program_->session.Settings().recordFile);
        shown_.push_back({request.text,
                          records.empty() ? QString() : records.back()["outcome"].toString(),
                          login_.Holding(), request.caption, window_->windowTitle().toStdString()});
        if (request.text == "Confirma atualização?" && endAtConfirmation_) {
            window_->EndRequested();
        }
        if (request.text == "Confirma atualização?" && throwAtConfirmation_) {
            throwAtConfirmation_ = false;
            throw std::bad_alloc();
        }
        if (request.text == "Confirma atualização?" && decline_) {
            return MsgResult::No;
        }
        return request.buttons == platform::MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    }

    struct Shown {
        std::string text;
        QString recordedOutcome;  // of the last line at that moment
        bool holding;
        std::string caption;
        std::string title;  // the window's, while the box was open
    };

    brenvo::testing::SimulatedCom1 sim_;
    host::testing::StandInLoginManager login_;
    // No case here reaches a long pause; any that did would pass over it.
    testing::HurryingClock time_;
    std::unique_ptr<Program> program_;
    std::unique_ptr<TfmMain> window_;
    std::atomic<bool> failOpens_{false};
    std::atomic<bool> throwAtOpen_{false};
    // Once armed, the port opens again on a line that cannot go faster than 9600 bit/s.
    std::atomic<bool> slowLineAtReopen_{false};
    bool throwAtConfirmation_ = false;
    // Whether the program is asked to end (a signal) while the confirmation is open, or at the
    // reopen after the loader entry.
    bool endAtConfirmation_ = false;
    std::atomic<bool> endAtReopen_{false};
    // Whether the terminal asks the program to stop (Ctrl-Z), twice, at the reopen.
    std::atomic<bool> stopAtReopen_{false};
    platform::TerminalStops stops_;
    std::atomic<bool> stopsHeldAtReopen_{false};
    int stopped_ = 0;
    std::string told_;  // on the terminal that started the window
    bool decline_ = false;
    std::optional<bool> holdingAtReopen_;
    std::vector<Shown> shown_;
    int ends_ = 0;
    bool closedAtEnd_ = false;
};

TEST_F(WindowUpdateTest, AttemptPastTheLoaderEntryIsRecordedAndKeepsTheHostAwakeUntilItEnds)
{
    failOpens_ = true;
    window_->btEnviarClick();

    ASSERT_EQ(shown_.size(), 2U);
    EXPECT_EQ(shown_[0].text, "Confirma atualização?");
    EXPECT_EQ(shown_[0].recordedOutcome, "interrupted");
    EXPECT_FALSE(shown_[0].holding);
    EXPECT_EQ(shown_[1].text, "Erro ao abrir porta COM1.");
    EXPECT_EQ(shown_[1].recordedOutcome, "port not reopened");
    EXPECT_FALSE(shown_[1].holding) << "released when the attempt ended";
    EXPECT_EQ(holdingAtReopen_, true);
    EXPECT_EQ(ends_, 1);
    EXPECT_TRUE(closedAtEnd_) << "the window refused the application's end";

    ASSERT_EQ(login_.calls.size(), 1U);
    EXPECT_EQ(login_.calls[0], program_->session.Settings().program + "|" + host::kInhibitReason);

    const std::vector<QJsonObject> records = Records(*program_->session.Settings().recordFile);
    ASSERT_EQ(records.size(), 1U);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r["port"].toString(), "COM1");
    EXPECT_EQ(r["device"].toString().toStdString(), sim_.printer.Url());
    EXPECT_EQ(r["program"].toString().toStdString(), program_->session.Settings().program);
    EXPECT_EQ(r["build"].toString(), "1.0.0/01.21.04");
    EXPECT_EQ(r["model"].toString(), "10078");
    EXPECT_EQ(r["version_before"].toString(), "01.20.00");
    EXPECT_EQ(r["image"].toInt(-1), 0);
    EXPECT_EQ(r["speed"].toInt(), 57600);
    EXPECT_EQ(r["outcome"].toString(), "port not reopened");
    EXPECT_GE(r["duration_s"].toDouble(-1), 0.0);
}

// The port took the transfer speed before the loader entry, but the reopen after it meets a line
// that cannot go that fast: the port counts as not reopened, and the printer in its loader gets
// nothing at the wrong speed.
TEST_F(WindowUpdateTest, AReopenAtASpeedTheLineRefusesSendsNothing)
{
    slowLineAtReopen_ = true;
    window_->btEnviarClick();

    ASSERT_EQ(shown_.size(), 2U);
    EXPECT_EQ(shown_[1].text, "Erro ao abrir porta COM1.");
    EXPECT_EQ(shown_[1].recordedOutcome, "port not reopened");
    EXPECT_EQ(ends_, 1);
    window_.reset();
    program_.reset();
    sim_.printer.Stop();
    const sim::PrinterModel& printer = sim_.printer.Printer();
    EXPECT_TRUE(printer.LoaderEverEntered());
    EXPECT_FALSE(printer.Report().headerSeen);
}

// Behind a network serial server whose line cannot go as fast as the loader will listen, the
// printer keeps its firmware: the user is told that the port does not take the speed, the
// attempt is recorded as refused without an image or a speed, and the window goes on following
// the printer, its line back at the speed chosen.
class WindowUpdateOnASlowLineTest : public WindowUpdateTest {
protected:
    WindowUpdateOnASlowLineTest() : WindowUpdateTest({.maxSpeed = 9600}) {}
};

TEST_F(WindowUpdateOnASlowLineTest, IsRefusedBeforeTheLoaderEntry)
{
    window_->btEnviarClick();

    ASSERT_EQ(shown_.size(), 2U);
    EXPECT_EQ(shown_[0].text, "Confirma atualização?");
    EXPECT_EQ(shown_[1].text, "A porta COM1 não aceita 57600 bit/s.");
    EXPECT_EQ(shown_[1].caption, "Erro");
    EXPECT_EQ(shown_[1].recordedOutcome, "refused");
    EXPECT_EQ(ends_, 0);
    EXPECT_TRUE(login_.calls.empty()) << "the loader was never entered";
    EXPECT_TRUE(window_->btEnviar->isEnabled()) << "the watcher still follows the printer";
    const std::vector<QJsonObject> records = Records(*program_->session.Settings().recordFile);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_TRUE(records[0]["speed"].isNull());
    EXPECT_TRUE(records[0]["image"].isNull());

    window_.reset();
    program_.reset();
    sim_.printer.Stop();
    EXPECT_FALSE(sim_.printer.Printer().LoaderEverEntered());
    EXPECT_EQ(sim_.printer.Printer().LineSpeed(), 9600U);
}

// Whether this process holds `file` open.
bool HeldOpen(const std::filesystem::path& file)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(fd.path(), error) == file) {
            return true;
        }
    }
    return false;
}

TEST_F(WindowUpdateTest, DeclinedAttemptIsRecordedWithoutALock)
{
    decline_ = true;
    window_->btEnviarClick();
    // The attempt's line is final when the press is over: nothing keeps the record open.
    EXPECT_FALSE(HeldOpen(*program_->session.Settings().recordFile));
    window_->btEnviarClick();

    ASSERT_EQ(shown_.size(), 2U);
    EXPECT_TRUE(login_.calls.empty());
    EXPECT_EQ(ends_, 0);
    const std::vector<QJsonObject> records = Records(*program_->session.Settings().recordFile);
    ASSERT_EQ(records.size(), 2U);
    for (const QJsonObject& r : records) {
        EXPECT_EQ(r["outcome"].toString(), "cancelled");
        EXPECT_TRUE(r["image"].isNull());
    }
}

// An exception out of the command before the watcher was stopped reaches the application object,
// which shows it; the window is then as it was: it closes, and "Atualizar" runs again.
TEST_F(WindowUpdateTest, ExceptionBeforeTheLoaderEntryLeavesTheWindowAsItWas)
{
    throwAtConfirmation_ = true;
    EXPECT_THROW(window_->btEnviarClick(), std::bad_alloc);
    EXPECT_TRUE(login_.calls.empty());
    EXPECT_TRUE(window_->btEnviar->isEnabled()) << "the watcher still follows the printer";

    decline_ = true;
    window_->btEnviarClick();
    ASSERT_EQ(shown_.size(), 2U);
    EXPECT_EQ(shown_[1].text, "Confirma atualização?");
    EXPECT_EQ(ends_, 0);
    EXPECT_TRUE(window_->close());
}

// Past that point the printer may sit in its loader: the user is told what went wrong, as after a
// transfer error, and the program ends; nothing is left holding the window or the host.
TEST_F(WindowUpdateTest, ExceptionPastTheLoaderEntryIsShownAndEndsTheProgram)
{
    throwAtOpen_ = true;
    window_->btEnviarClick();

    ASSERT_EQ(shown_.size(), 2U);
    EXPECT_EQ(shown_[0].text, "Confirma atualização?");
    EXPECT_NE(shown_[1].text.find("reader thread"), std::string::npos) << shown_[1].text;
    EXPECT_EQ(shown_[1].caption, "Erro");
    EXPECT_FALSE(login_.Holding());
    EXPECT_EQ(ends_, 1);
    EXPECT_TRUE(closedAtEnd_) << "the window refused the application's end";
    EXPECT_TRUE(window_->close());
}

// Asked to end (a logout, a kill) with no update under way, the window closes as on a close
// request.
TEST_F(WindowUpdateTest, AnEndAskedForWithNoUpdateClosesTheWindow)
{
    window_->show();
    window_->EndRequested();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(shown_.empty());
}

// Asked to end while the confirmation is open: the update goes no further, the printer stays out
// of its loader, the attempt is recorded as interrupted, and the window closes.
TEST_F(WindowUpdateTest, AnEndAskedForAtAQuestionKeepsThePrinterOutOfItsLoader)
{
    window_->show();
    endAtConfirmation_ = true;
    window_->btEnviarClick();

    ASSERT_EQ(shown_.size(), 1U) << "nothing is told after the question";
    EXPECT_EQ(shown_[0].text, "Confirma atualização?");
    EXPECT_EQ(ends_, 0);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(login_.calls.empty()) << "the loader was never entered";
    const std::vector<QJsonObject> records = Records(*program_->session.Settings().recordFile);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["outcome"].toString(), "interrupted");
    EXPECT_TRUE(records[0]["image"].isNull());
}

// Asked to end once the printer is in its loader: the window says in its caption that it closes
// when the update is over, holds on, and ends with the update as always.
TEST_F(WindowUpdateTest, AnEndAskedForInTheLoaderIsHeldUntilTheUpdateEnds)
{
    window_->show();
    const std::string caption = window_->windowTitle().toStdString();
    failOpens_ = true;
    endAtReopen_ = true;
    window_->btEnviarClick();

    ASSERT_EQ(shown_.size(), 2U);
    EXPECT_EQ(shown_[1].text, "Erro ao abrir porta COM1.");
    EXPECT_EQ(shown_[1].title, caption + " — fecha ao fim da atualização");
    EXPECT_EQ(ends_, 1);
    EXPECT_TRUE(closedAtEnd_);
}

// The terminal's stop (Ctrl-Z) with no update under way stops the program; once the printer is
// in its loader it is held, with the terminal's other stops, and the first is answered on that
// terminal with how long the update still needs.
TEST_F(WindowUpdateTest, TheTerminalsStopIsHeldOnlyWhileThePrinterIsInItsLoader)
{
    window_->StopRequested();
    EXPECT_EQ(stopped_, 1);
    EXPECT_TRUE(told_.empty());

    failOpens_ = true;
    stopAtReopen_ = true;
    window_->btEnviarClick();

    EXPECT_TRUE(stopsHeldAtReopen_);
    EXPECT_EQ(stopped_, 1) << "no stop while the printer sat in its loader";
    EXPECT_EQ(told_.find("Recebido: "), told_.rfind("Recebido: ")) << told_;
    EXPECT_NE(told_.find("Recebido: suspensão (Ctrl-Z).\nA atualização em andamento não pode ser "
                         "suspensa: a impressora ficaria sem firmware.\nFaltam cerca de 1:"),
              std::string::npos)
        << told_;
    EXPECT_FALSE(stops_.Held());
}

}  // namespace
}  // namespace brenvo
