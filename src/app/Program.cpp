#include "app/Program.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>

#include "cli/CommandLine.h"
#include "history/UpdateRecorder.h"
#include "host/Battery.h"
#include "host/SleepInhibitor.h"
#include "platform/SignalWatch.h"
#include "platform/Trace.h"
#include "ui/LedPicture.h"

namespace brenvo::app {

using ui::DrawProgramIcon;
using ui::ExceptionMessage;
using ui::FormLayout;
using ui::TfmMain;

using variants::BuildText;
using variants::VariantConfig;

namespace {

// Shows what escaped a handler or the start.
void ShowException()
{
    ui::ShowMessageBox(QApplication::activeWindow(), ExceptionMessage(std::current_exception()));
}

// Qt ends the process when no GUI platform can start, which on a server or over SSH is the
// user's situation, not a fault: while the application object starts, a fatal message says so in
// Portuguese, points to the command line and exits as a usage error; the platform's own messages
// are held back meanwhile and passed on once the window can be shown.
class PlatformStart {
public:
    explicit PlatformStart(std::string program)
    {
        program_ = std::move(program);
        previous_ = qInstallMessageHandler(&PlatformStart::Handle);
    }
    ~PlatformStart()
    {
        qInstallMessageHandler(previous_);
        for (const Held& held : held_) {
            const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
            if (previous_ != nullptr) {
                previous_(held.type, context, held.message);
            }
        }
        held_.clear();
    }
    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;

private:
    struct Held {
        QtMsgType type;
        std::string category;
        QString message;
    };

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtFatalMsg) {
            std::fprintf(
                stderr,
                "%s: não há tela gráfica para abrir a janela (DISPLAY ou WAYLAND_DISPLAY).\n"
                "Para atualizar pelo terminal, indique a porta: %s --port PORTA\n"
                "(%s --help mostra as opções.)\n",
                program_.c_str(), program_.c_str(), program_.c_str());
            std::fflush(stderr);
            std::_Exit(cli::kExitUsage);
        }
        held_.push_back({type, context.category != nullptr ? context.category : "", message});
    }

    static inline std::string program_;
    static inline QtMessageHandler previous_ = nullptr;
    static inline std::vector<Held> held_;
};

// An exception thrown by a handler is shown and the program goes on, instead of unwinding
// through Qt's event dispatch, which does not support it.
class Application final : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ShowException();
        }
        return false;
    }
};

// The terminal's program: standard streams, the system's ports, clock, login manager and
// battery, and the record in its default place.
int RunTerminal(int argc, char** argv, const VariantConfig& variant)
{
    // A closed output (a pipe's reader gone, a terminal closed) fails the writes to it and ends
    // nothing: a transfer under way goes on, and its record is still written.
    platform::IgnoreBrokenPipe();
    // Before any other thread starts, so that none of them takes the signals: they come to the
    // run as a request to end, which holds every printer that sits in its loader, as it holds
    // the terminal's stops.
    platform::TerminalStops stops;
    cli::EndRequest end(&stops);
    const platform::SignalWatch endSignals(platform::HeldSignals(), [&end](int signal) {
        if (signal == SIGTSTP) {
            end.Suspend(signal, platform::StopAsTheTerminalAsked);
        } else {
            end.Request(signal);
        }
    });
    // A question on the keyboard is cut short by that request, as closed input is.
    cli::InputUntilEnd keyboard(STDIN_FILENO, end);
    std::istream input(&keyboard);
    // The trace's categories and the Qt parts below the serial link want an application object;
    // a core one, so that no GUI platform is ever loaded.
    QCoreApplication application(argc, argv);
    platform::InstallTracePattern();
    platform::SystemClock clock;
    host::LogindManager loginManager;
    cli::CommandLineEnvironment env{
        .programName = std::filesystem::path(argc > 0 ? argv[0] : "brenvo").filename().string(),
        .ports = ports::ComMapEnvironment::System(),
        .in = input,
        .inputAtEnd = [] { return cli::InputAtEnd(STDIN_FILENO); },
        .out = std::cout,
        .err = std::cerr,
        .outputIsTerminal = ::isatty(STDOUT_FILENO) == 1,
        .windowSize = [] { return cli::WindowSizeOf(STDOUT_FILENO); },
        .errorIsTerminal = ::isatty(STDERR_FILENO) == 1,
        .errorWindowSize = [] { return cli::WindowSizeOf(STDERR_FILENO); },
        .clock = clock,
        .recordFile = history::DefaultRecordFile(),
        .loginManager = &loginManager,
        .lowBattery = [] { return host::CheckLowBattery(); },
        .end = &end,
    };
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return cli::RunCommandLine(args, variant, env);
}

}  // namespace

Program::Program(const VariantConfig& variant, const FormLayout& layout,
                 ports::ComMapEnvironment ports, platform::MessageBoxFn messageBox,
                 platform::Clock& time)
    : clock(time),
      comMap(ports),
      bridge(ui),
      session(variant, comMap, clock, ui,
              session::SessionSettings{
                  .program = QCoreApplication::applicationName().toStdString(),
                  .build = BuildText(variant),
                  // The record follows the environment the ports are found in, so that a program
                  // run over a test's own home keeps its record there too.
                  .recordFile = history::DefaultRecordFile(ports.getEnv),
                  .describeDevice =
                      [&map = comMap](const std::string& port) { return map.Describe(port); },
              }),
      context{
          .variant = variant,
          .formLayout = layout,
          .session = session,
          .comMap = comMap,
          .messageBox = std::move(messageBox),
          .servingClock = &clock,
          .endApplication = [] { QCoreApplication::quit(); },
      }
{
}

QIcon ProgramIcon(const QString& desktopId)
{
    QIcon drawn;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        drawn.addPixmap(DrawProgramIcon(size));
    }
    return QIcon::fromTheme(desktopId, drawn);
}

int RunProgram(int argc, char** argv, const VariantConfig& variant, const FormLayout& layout,
               const char* desktopId)
{
    // Any argument asks for the terminal, which must run where there is no display.
    if (argc > 1) {
        return RunTerminal(argc, argv, variant);
    }
    platform::IgnoreBrokenPipe();
    // Before the application object starts its threads, so that the signals come to the event
    // loop as data, wherever the window is: a session's logout, a kill, Ctrl-C and Ctrl-\ in the
    // terminal that started it are taken as a close request, which an update in its loader
    // holds until it is over; so is Ctrl-Z there, as a stop.
    platform::SignalFd endSignals(platform::HeldSignals());
    platform::TerminalStops stops;
    std::optional<Application> application;
    try {
        {
            const PlatformStart start(
                std::filesystem::path(argc > 0 ? argv[0] : "brenvo").filename().string());
            application.emplace(argc, argv);
        }
        // The desktop finds the window's menu entry by this id (a Wayland window's app id); the
        // window, and every box it opens, carries the entry's icon.
        const QString id = QString::fromUtf8(desktopId);
        QGuiApplication::setDesktopFileName(id);
        QApplication::setWindowIcon(ProgramIcon(id));
        platform::InstallTracePattern();

        platform::SystemClock time;
        Program program(
            variant, layout, ports::ComMapEnvironment::System(),
            [](const platform::MessageBoxRequest& request) {
                return ui::ShowMessageBox(QApplication::activeWindow(), request);
            },
            time);
        // Only the real program reaches the machine's login manager; tests bring a stand-in.
        host::LogindManager loginManager;
        program.session.Settings().loginManager = &loginManager;
        program.context.terminalStops = &stops;
        program.context.stopProgram = platform::StopAsTheTerminalAsked;
        program.context.tellTerminal = [](const std::string& text) {
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
        };
        TfmMain fmMain(program.context);
        std::optional<QSocketNotifier> signalled;
        if (endSignals.Fd() >= 0) {
            signalled.emplace(endSignals.Fd(), QSocketNotifier::Read);
            QObject::connect(&*signalled, &QSocketNotifier::activated, &fmMain, [&] {
                while (const std::optional<int> signal = endSignals.Take()) {
                    if (*signal == SIGTSTP) {
                        fmMain.StopRequested();
                    } else {
                        fmMain.EndRequested();
                    }
                }
            });
        }
        fmMain.show();
        application->exec();
    } catch (...) {
        if (application) {
            ShowException();
        }
    }
    return 0;
}

}  // namespace brenvo::app
