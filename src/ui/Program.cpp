#include "ui/Program.h"

#include <exception>
#include <optional>

#include <QApplication>

#include "cli/CommandLine.h"
#include "history/UpdateRecorder.h"
#include "host/SleepInhibitor.h"
#include "platform/Trace.h"
#include "watcher/Configuracao.h"

namespace brenvo {

namespace {

// Shows what escaped a handler or the start.
void ShowException()
{
    platform::ShowMessageBox(QApplication::activeWindow(),
                             ExceptionMessage(std::current_exception()));
}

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

}  // namespace

Program::Program(const VariantConfig& variant, platform::ComMapEnvironment ports,
                 platform::MessageBoxFn messageBox)
    : comMap(ports),
      serial(comMap, clock),
      bridge(ui),
      protocol(serial, variant, clock),
      context{
          .variant = variant,
          .serial = serial,
          .comMap = comMap,
          .messageBox = std::move(messageBox),
          .clock = clock,
          .makeWatcher =
              [this](WatcherView& view) {
                  return std::make_unique<ThreadTestaImpr>(
                      WatcherContext{ui, serial, protocol, view, clock, context.PrinterReady});
              },
          .protocol = &protocol,
          .servingClock = &clock,
          .endApplication = [] { QCoreApplication::quit(); },
          // The record follows the environment the ports are found in, so that a program run
          // over a test's own home keeps its record there too.
          .recordFile = history::DefaultRecordFile(ports.getEnv),
          .programName = QCoreApplication::applicationName().toStdString(),
          .build = BuildText(variant),
      }
{
}

int RunProgram(int argc, char** argv, const VariantConfig& variant)
{
    // Any argument asks for the terminal, which must run where there is no display.
    if (argc > 1) {
        return cli::RunCommandLine(argc, argv, variant);
    }
    std::optional<Application> application;
    try {
        application.emplace(argc, argv);
        platform::InstallTracePattern();

        Program program(variant, platform::ComMapEnvironment::System(),
                        [](const platform::MessageBoxRequest& request) {
                            return platform::ShowMessageBox(QApplication::activeWindow(), request);
                        });
        // Only the real program reaches the machine's login manager; tests bring a stand-in.
        host::LogindManager loginManager;
        program.context.loginManager = &loginManager;
        TfmMain fmMain(program.context);
        fmMain.show();
        application->exec();
    } catch (...) {
        if (application) {
            ShowException();
        }
    }
    return 0;
}

}  // namespace brenvo
