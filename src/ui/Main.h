#pragma once
// Unit Main: the main window TfmMain, its handlers, the update command and the program's entry.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "platform/Clock.h"
#include "platform/ComMap.h"
#include "platform/MessageBox.h"
#include "platform/QtUiBridge.h"
#include "platform/UiThread.h"
#include "printer/PrinterProtocol.h"
#include "serial/Serial_new.h"
#include "variants/VariantConfig.h"
#include "watcher/WatcherView.h"

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brenvo {

// Builds the printer watcher that runs over the window; the window starts it and owns it.
using WatcherFactory = std::function<std::unique_ptr<platform::WorkerThread>(WatcherView&)>;

// The process-wide state of the window unit: created once by RunProgram, afresh by each test.
// The window keeps a reference, so the context must outlive it.
struct MainContext {
    const VariantConfig& variant;
    Serial_new& serial;
    platform::ComMap& comMap;  // names the device behind each listed port
    platform::UiThread& ui;
    platform::MessageBoxFn messageBox;
    platform::Clock& clock;

    // Builds the printer watcher; empty in tests that run the window without one.
    WatcherFactory makeWatcher;
    // What ShowVersion puts into lbVersion (the identified printer's version and its mark);
    // empty gives the empty text. Supplied with the watcher, which knows the printer.
    std::function<std::string()> versionText;

    // Set by the watcher once a printer is identified, cleared when it is lost; the blink timer
    // reads it on the UI thread while the watcher writes it on its own.
    std::atomic<bool> PrinterReady{false};
};

// The one window of the program. Everything here runs on the UI thread.
class TfmMain final : public QWidget, public WatcherView {
public:
    explicit TfmMain(MainContext& context);
    ~TfmMain() override;  // runs FormDestroy
    TfmMain(const TfmMain&) = delete;
    TfmMain& operator=(const TfmMain&) = delete;

    // The form's controls, in design order; the window owns them.
    QPushButton* btEnviar = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QFrame* Bevel3 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cbPorta = nullptr;
    QComboBox* cbSpeedPC = nullptr;
    QTimer* TimerNoImpr = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lbVersion = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* Led = nullptr;
    QLabel* LedAmarelo = nullptr;
    QLabel* LedVermelho = nullptr;
    QLabel* LedVerde = nullptr;
    QLabel* lbMain = nullptr;
    QLabel* lbAguarde = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;

    // Handlers.
    void FormDestroy();
    void TimerNoImprTimer();
    void cbPortaChange();

    // What the printer watcher changes, each call handed to the UI thread.
    void SetLed(LedColour colour) override;
    void EnableTimer() override;
    void ShowVersion() override;
    void ClearVersion() override;

private:
    void BuildControls();
    void FillPortList();
    void StartWatcher();
    void StopWatcher();

    MainContext& ctx_;
    // The running printer watcher, null while none runs; cleared in the step that frees it.
    std::unique_ptr<platform::WorkerThread> WatcherThread;
};

// Everything one program runs over, wired as the program uses it: created once by RunProgram
// (after the application object), afresh by tests that run the whole program in-process.
struct Program {
    Program(const VariantConfig& variant, platform::ComMapEnvironment ports,
            platform::MessageBoxFn messageBox);

    platform::SystemClock clock;
    platform::ComMap comMap;
    Serial_new serial;
    platform::UiThread ui;
    platform::QtUiBridge bridge;
    PrinterProtocol protocol;
    MainContext context;
};

// Runs one program over its variant record: the application, the main window, the event loop.
// An exception that escapes is shown to the user; the result is always 0.
int RunProgram(int argc, char** argv, const VariantConfig& variant);

}  // namespace brenvo
