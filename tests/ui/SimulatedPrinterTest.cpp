// The whole program, wired as it runs for a technician, against the simulated printer on a
// network port: what the user sees while the printer comes up, is recognised and goes away.
// Real time throughout: the watcher's pauses and the reply framing are what is under test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "SimulatedPrinter.h"
#include "app/Program.h"
#include "ui/FormLayout.h"

namespace brenvo {

using app::Program;

using ui::FormLayoutLeHe;
using ui::TfmMain;

using variants::VariantLeHe;

namespace {

// Start-up of a watcher (200 ms), the first sighting (1300 ms), the pause (500 ms) and three
// exchanges take about 2.5 s; the rest is room for a loaded machine.
constexpr int kPatienceMs = 20000;

class SimulatedPrinterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_ui_simulated_printer";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app_;
        app_ = nullptr;
    }

    void SetUp() override
    {
        const std::string error = sim_.Start();
        ASSERT_TRUE(error.empty()) << error;
        program_ = std::make_unique<Program>(
            VariantLeHe(), FormLayoutLeHe(), sim_.Environment(),
            [this](const platform::MessageBoxRequest& request) {
                messages_.push_back(request.text);
                return platform::MsgResult::Ok;
            },
            time_);
    }

    void TearDown() override
    {
        window_.reset();
        program_.reset();
        sim_.printer.Stop();
    }

    TfmMain& Open()
    {
        window_ = std::make_unique<TfmMain>(program_->context);
        return *window_;
    }

    // What the window shows, for a failure message.
    std::string State() const
    {
        return "version '" + window_->lbVersion->text().toStdString() + "', button " +
               (window_->btEnviar->isEnabled() ? "on" : "off") + ", timer " +
               (window_->TimerNoImpr->isActive() ? "on" : "off") + ", port " +
               (program_->session.IsOpen() ? "open" : "closed");
    }

    bool LedIs(const QLabel* holder) const
    {
        return window_->Led->pixmap().toImage() == holder->pixmap().toImage();
    }

    static QApplication* app_;
    brenvo::testing::SimulatedCom1 sim_;
    std::vector<std::string> messages_;
    platform::SystemClock time_;
    std::unique_ptr<Program> program_;
    std::unique_ptr<TfmMain> window_;
};

QApplication* SimulatedPrinterTest::app_ = nullptr;

TEST_F(SimulatedPrinterTest, ShowsTheVersionOfARecognisedPrinterAndLosesItWhenSwitchedOff)
{
    TfmMain& window = Open();
    ASSERT_EQ(window.cbPorta->currentText(), "COM1");
    ASSERT_TRUE(program_->session.IsOpen());

    // Recognised: the version is shown, "Atualizar" is enabled and the LED turns steady green.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window.lbVersion->text() == "01.20.00" && window.btEnviar->isEnabled() &&
                   !window.TimerNoImpr->isActive();
        },
        kPatienceMs))
        << State();
    EXPECT_TRUE(program_->session.PrinterReady());
    EXPECT_TRUE(LedIs(window.LedVerde));
    EXPECT_FALSE(window.Led->isHidden());

    // Switched off: red and blinking, the version emptied, the button disabled.
    sim_.printer.Post("off");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.lbVersion->text().isEmpty() && !window.btEnviar->isEnabled(); },
        kPatienceMs))
        << State();
    EXPECT_FALSE(program_->session.PrinterReady());
    EXPECT_TRUE(LedIs(window.LedVermelho));
    EXPECT_TRUE(window.TimerNoImpr->isActive());

    // And on again: recognised once more.
    sim_.printer.Post("on");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.lbVersion->text() == "01.20.00" && window.btEnviar->isEnabled(); },
        kPatienceMs))
        << State();
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace brenvo
