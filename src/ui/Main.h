#pragma once
// Unit Main: the main window TfmMain and its handlers.

#include <exception>
#include <functional>
#include <map>
#include <string>

#include <QWidget>

#include "platform/Messages.h"
#include "platform/SignalWatch.h"
#include "ports/ComMap.h"
#include "session/PrinterSession.h"
#include "ui/FormLayout.h"
#include "ui/ServingClock.h"
#include "update/LoaderTimeLeft.h"
#include "variants/VariantConfig.h"
#include "watcher/WatcherEvents.h"

class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brenvo::ui {

// The process-wide state of the window unit: created once by RunProgram, afresh by each test.
// The window keeps a reference, so the context must outlive it.
struct MainContext {
    const variants::VariantConfig& variant;
    const FormLayout& formLayout;  // the same program's window
    // The printer on the port picked: opened, watched and updated through it.
    session::PrinterSession& session;
    ports::ComMap& comMap;  // names the device behind each listed port
    platform::MessageBoxFn messageBox;

    // Serves the window while the update command pauses and waits; null where the window runs
    // on another clock (tests in virtual time).
    ServingClock* servingClock = nullptr;
    // Ends the event loop once the current handler returns.
    std::function<void()> endApplication{};
    // Held while a printer is on its way into its loader or in it, so that the terminal that
    // started the window cannot stop the program then; null: nothing is held.
    platform::TerminalStops* terminalStops = nullptr;
    // Stops the program as the terminal's Ctrl-Z asked, when no printer is in its loader; none:
    // the stop is ignored.
    std::function<void()> stopProgram{};
    // Says something on the terminal that started the window (its standard error): the answer to
    // a stop it held. None: nothing is said.
    std::function<void(const std::string&)> tellTerminal{};
};

// What the user is shown of an exception that escaped a handler: the message of a standard
// exception, an empty text for anything else, so that the user always learns that something went
// wrong.
platform::MessageBoxRequest ExceptionMessage(const std::exception_ptr& error);

// The three pictures that the window copies into Led.
enum class LedColour { Yellow, Red, Green };

// The one window of the program. Everything here runs on the UI thread.
class TfmMain final : public QWidget, public watcher::WatcherEvents {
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
    void btEnviarClick();
    // Asked from outside the window to end the program (a session's logout, a kill, Ctrl-C in
    // the terminal that started it). Taken as a close request: the window closes, unless a
    // printer is on its way into its loader or in it; then the window says that it closes once
    // the update is over, and does. Before the loader entry, a question still open is answered
    // No and the update goes no further.
    void EndRequested();
    // Asked from the terminal that started the window to stop the program (Ctrl-Z). Carried out
    // unless a printer is on its way into its loader or in it; then it is held, and the first
    // such stop is answered on that terminal with how long the update still needs.
    void StopRequested();

    // What the printer watcher reports, each shown by the controls below.
    void printerSeen() override;
    void printerIdentified(const std::string& version) override;
    void identificationFailed() override;
    void printerAbsent() override;
    void printerNotReady() override;
    void lineChanged() override;
    void gaveUp() override;

    // The controls' steps that those reports take.
    // Copies that colour's picture into Led; the blink timer shows or hides it.
    void SetLed(LedColour colour);
    // Starts the blink timer unless it runs already, so that its phase is kept.
    void EnableTimer();
    // Shows the version in lbVersion and lets the user press "Atualizar".
    void ShowVersion(const std::string& version);
    // Empties lbVersion and disables "Atualizar": there is no printer to update.
    void ClearVersion();

protected:
    // Refused while the update command runs: a closed window would leave the printer in its
    // loader with half an image.
    void closeEvent(QCloseEvent* event) override;

private:
    class UpdateWindow;
    void BuildControls();
    void FillPortList();
    // Keeps what the last open of `name` found wrong, or forgets it when nothing was.
    void NoteOpen(const std::string& name);
    // Puts on the port list's tooltip why each name in portCauses_ cannot be used.
    void ShowPortCauses();

    MainContext& ctx_;
    // Set while btEnviarClick runs, however it ends, so that it does not run twice and the window
    // stays open.
    bool updating_ = false;
    // From the watcher's stop before the loader entry until btEnviarClick returns: nothing ends
    // the program in between.
    bool committed_ = false;
    // An end was asked for while an update ran: the window closes once it is over.
    bool endRequested_ = false;
    // A stop held while a printer was in its loader was answered: the next ones are not.
    bool stopTold_ = false;
    // How long the update under way still needs; null outside btEnviarClick.
    update::LoaderTimeLeft* timeLeft_ = nullptr;
    // The names of the ports map that the list leaves out or that failed to open when picked,
    // each with its cause, in the order of the names.
    std::map<std::string, platform::PortError> portCauses_;
};

}  // namespace brenvo::ui
