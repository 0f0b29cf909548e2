#include "cli/CommandLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/PortOpener.h"
#include "cli/Terminal.h"
#include "history/UpdateRecorder.h"
#include "platform/SafeText.h"
#include "platform/Trace.h"
#include "serial/Serial_new.h"
#include "ui/UpdateObservers.h"
#include "watcher/Configuracao.h"

#ifndef BRENVO_BUILD_VERSION
#define BRENVO_BUILD_VERSION "?"
#endif

namespace brenvo::cli {

namespace {

using platform::TerminalSafe;

// The window of the terminal `fd` writes to, read afresh at each call: the user may resize it
// while the progress lines are drawn.
std::optional<TerminalSize> WindowSizeOf(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{.columns = size.ws_col, .rows = size.ws_row == 0 ? 24 : size.ws_row};
}

std::string VersionLine(const std::string& program, const VariantConfig& variant)
{
    return program + " " + BRENVO_BUILD_VERSION + " (" + std::string(variant.buildLabel.caption) +
           "), versão alvo " +
           std::string(variant.targetVersion.begin(), variant.targetVersion.end()) + "\n";
}

int ListPorts(const CommandLineOptions& options, const VariantConfig& variant,
              platform::ComMap& map, CommandLineOpener& opener, CommandLineEnvironment& env)
{
    std::vector<std::string> names;
    for (const platform::ComPort& port : map.Ports()) {
        names.push_back(port.name);
    }
    Serial_new probe(opener, env.clock);
    const std::vector<std::string> free = probe.ProbePorts(names);

    // A printer on every free port is asked who it is, all side by side.
    std::vector<std::string> printers(names.size());
    if (options.speedGiven) {
        std::vector<std::jthread> asks;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (std::find(free.begin(), free.end(), names[i]) == free.end()) {
                continue;
            }
            asks.emplace_back([&, i] {
                const auto info = IdentifyAt(names[i], options.speed, variant, opener, env.clock,
                                             kListIdentifyWait);
                printers[i] = info ? std::string(info->modelCode.begin(),
                                                 std::find(info->modelCode.begin(),
                                                           info->modelCode.end(), '\0')) +
                                         " " + VersionText(*info)
                                   : "sem resposta";
            });
        }
    }

    std::vector<std::vector<std::string>> rows{{"Porta", "Dispositivo", "Estado"}};
    if (options.speedGiven) {
        rows.front().push_back("Impressora a " + std::to_string(options.speed));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool isFree = std::find(free.begin(), free.end(), names[i]) != free.end();
        std::string state = "livre";
        if (!isFree) {
            const auto holder = map.Holder(names[i]);
            state = holder ? "em uso por " + platform::DescribeHolder(*holder) : "indisponível";
        }
        std::vector<std::string> row{names[i], map.Describe(names[i]), state};
        if (options.speedGiven) {
            row.push_back(isFree ? printers[i] : "");
        }
        rows.push_back(row);
    }
    if (names.empty()) {
        env.out << "Nenhuma porta COM1 a COM8.\n";
    } else {
        env.out << TableText(rows);
    }
    env.out.flush();
    return kExitAllUpdated;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, const VariantConfig& variant,
                   CommandLineEnvironment& env)
{
    const ParsedCommandLine parsed = ParseCommandLine(args);
    if (!parsed.options) {
        env.err << TerminalSafe(env.programName + ": " + parsed.error) << "\n"
                << "Veja " << env.programName << " --help.\n";
        return kExitUsage;
    }
    const CommandLineOptions& options = *parsed.options;
    if (options.help) {
        env.out << HelpText(env.programName);
        return kExitAllUpdated;
    }
    if (options.version) {
        env.out << VersionLine(env.programName, variant);
        return kExitAllUpdated;
    }

    // Every name is bound to its device here, once: every later open of it reaches that device.
    platform::ComMap map(env.ports);
    CommandLineOpener opener(map, env.ports, options.ports);
    if (options.listPorts) {
        return ListPorts(options, variant, map, opener, env);
    }
    for (const std::string& port : options.ports) {
        if (ClassifyPort(port) == PortForm::ComName && !map.Find(port)) {
            env.err << TerminalSafe(env.programName + ": porta desconhecida: " + port)
                    << " (não está no mapa de portas; veja --list-ports)\n";
            return kExitUsage;
        }
        const auto device = opener.Device(port);
        if (device && platform::IsControllingTerminal(device->number)) {
            env.err << env.programName << ": " << port
                    << " é o terminal deste programa, não a porta de uma impressora.\n";
            return kExitUsage;
        }
    }

    // A laptop that dies mid-transfer leaves its printers in their loaders.
    if (!options.force && env.lowBattery && env.lowBattery() == host::LowBattery::Yes) {
        env.err << env.programName << ": a bateria está abaixo de "
                << static_cast<int>(host::kLowBatteryPercent)
                << " %; ligue o carregador ou use --force.\n";
        return kExitSomeNotUpdated;
    }

    Terminal terminal(env.in, env.out, env.outputIsTerminal, options.yes, env.windowSize);
    const int count = static_cast<int>(options.ports.size());
    // With --yes nothing waits for an answer, so no printer needs to wait for another.
    LoaderBarrier barrier(count);
    std::mutex questionTurn;
    std::optional<platform::Millis> verifyWait;
    if (options.verifySeconds) {
        verifyWait = static_cast<platform::Millis>(*options.verifySeconds * 1000U);
    }
    const PrinterRunSettings settings{
        .variant = variant,
        .opener = opener,
        .clock = env.clock,
        .terminal = terminal,
        .speed = options.speed,
        .printerReadyWait = env.printerReadyWait,
        .verifyWait = verifyWait,
        .barrier = (count > 1 && !options.yes) ? &barrier : nullptr,
        .questionTurn = questionTurn,
    };

    std::optional<std::filesystem::path> recordFile = env.recordFile;
    if (!options.logFile.empty()) {
        recordFile = options.logFile;
    }
    std::vector<PrinterResult> results(options.ports.size());
    {
        std::vector<std::jthread> runs;
        for (std::size_t i = 0; i < options.ports.size(); ++i) {
            runs.emplace_back([&, i] {
                const std::string& port = options.ports[i];
                // Each port's attempt is recorded and keeps the host awake on its own, as the
                // window's does.
                std::optional<history::UpdateRecorder> recorder;
                if (recordFile) {
                    recorder.emplace(env.programName, BuildText(variant), port,
                                     opener.Describe(port), *recordFile, env.clock);
                }
                std::optional<host::KeepHostAwake> awake;
                if (env.loginManager != nullptr) {
                    awake.emplace(*env.loginManager, env.programName);
                }
                UpdateObservers observers{recorder ? &*recorder : nullptr,
                                          awake ? &*awake : nullptr};
                results[i] = RunPrinter(port, settings, &observers);
                if (recorder && results[i].versionReadBack) {
                    recorder->SetVersionReadBack(*results[i].versionReadBack);
                }
            });
        }
    }

    std::vector<std::vector<std::string>> rows{
        {"Porta", "Modelo", "Versão anterior", "Resultado", "Tempo"}};
    bool all = true;
    for (const PrinterResult& result : results) {
        rows.push_back({result.port, result.model.empty() ? "-" : result.model,
                        result.versionBefore.empty() ? "-" : result.versionBefore, result.outcome,
                        MinutesSeconds(result.duration)});
        all = all && result.succeeded;
    }
    std::string summary = "\n";
    summary += TableText(rows);
    terminal.Write(summary);
    return all ? kExitAllUpdated : kExitSomeNotUpdated;
}

int RunCommandLine(int argc, char** argv, const VariantConfig& variant)
{
    // The trace's categories and the Qt parts below the serial link want an application object;
    // a core one, so that no GUI platform is ever loaded.
    QCoreApplication application(argc, argv);
    platform::InstallTracePattern();
    platform::SystemClock clock;
    host::LogindManager loginManager;
    CommandLineEnvironment env{
        .programName = std::filesystem::path(argc > 0 ? argv[0] : "brenvo").filename().string(),
        .ports = platform::ComMapEnvironment::System(),
        .in = std::cin,
        .out = std::cout,
        .err = std::cerr,
        .outputIsTerminal = ::isatty(STDOUT_FILENO) == 1,
        .windowSize = [] { return WindowSizeOf(STDOUT_FILENO); },
        .clock = clock,
        .recordFile = history::DefaultRecordFile(),
        .loginManager = &loginManager,
        .lowBattery = [] { return host::CheckLowBattery(); },
    };
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return RunCommandLine(args, variant, env);
}

}  // namespace brenvo::cli
