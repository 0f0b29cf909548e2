#include "cli/CommandLine.h"

#include <algorithm>
#include <filesystem>
#include <latch>
#include <mutex>
#include <sstream>
#include <thread>

#include "attempt/AttemptObservers.h"
#include "cli/PortOpener.h"
#include "cli/Terminal.h"
#include "platform/SafeText.h"
#include "serial/Serial_new.h"
#include "watcher/Configuracao.h"

#ifndef BRENVO_BUILD_VERSION
#define BRENVO_BUILD_VERSION "?"
#endif

namespace brenvo::cli {

namespace {

using platform::TerminalSafe;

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
    std::vector<std::optional<platform::PortError>> causes;
    const std::vector<std::string> free = probe.ProbePorts(names, &causes);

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
    // What to do, once for each cause the table shows.
    std::vector<platform::PortFault> told;
    std::string hints;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool isFree = std::find(free.begin(), free.end(), names[i]) != free.end();
        std::string state = "livre";
        if (!isFree) {
            const platform::PortError cause =
                i < causes.size() && causes[i]
                    ? *causes[i]
                    : platform::PortError{platform::PortFault::NoSuchDevice, {}, {}};
            // Who holds it only when that is what kept it: a device that another program has
            // open but that is no port (the /dev/null of every shell) is not in use by it.
            const auto holder = cause.fault == platform::PortFault::HeldByAnother
                                    ? map.Holder(names[i])
                                    : std::nullopt;
            if (holder) {
                state = "em uso por " + platform::DescribeHolder(*holder);
            } else if (cause.detail.empty() || cause.detail == map.Describe(names[i])) {
                // The device column names the device already.
                state = platform::CauseText(cause.fault);
            } else {
                state = cause.Text();
            }
            const platform::PortFault fault = cause.fault;
            if (std::find(told.begin(), told.end(), fault) == told.end()) {
                told.push_back(fault);
                hints += std::string(platform::CauseText(fault)) + ": " +
                         platform::HintText(fault) + "\n";
            }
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
        if (!hints.empty()) {
            env.out << "\n" << hints;
        }
    }
    env.out.flush();
    return kExitAllUpdated;
}

// Every port named must be one that a printer can be on: a COM name that the map knows, and not
// the terminal this program talks to. False, with the reason told, at the first that is not.
bool PortsArePrinters(const CommandLineOptions& options, const platform::ComMap& map,
                      const CommandLineOpener& opener, CommandLineEnvironment& env)
{
    for (const std::string& port : options.ports) {
        if (ClassifyPort(port) == PortForm::ComName && !map.Find(port)) {
            env.err << TerminalSafe(env.programName + ": porta desconhecida: " + port)
                    << " (não está no mapa de portas; veja --list-ports)\n";
            return false;
        }
        const auto device = opener.Device(port);
        if (device && platform::IsControllingTerminal(device->number)) {
            env.err << env.programName << ": " << port
                    << " é o terminal deste programa, não a porta de uma impressora.\n";
            return false;
        }
    }
    return true;
}

// A laptop that dies mid-transfer leaves its printers in their loaders: on a low battery nothing
// starts unless --force says so.
bool BatteryAllows(const CommandLineOptions& options, CommandLineEnvironment& env)
{
    if (options.force || !env.lowBattery || env.lowBattery() != host::LowBattery::Yes) {
        return true;
    }
    env.err << env.programName << ": a bateria está abaixo de "
            << static_cast<int>(host::kLowBatteryPercent)
            << " %; ligue o carregador ou use --force.\n";
    return false;
}

// One printer's run with the observers of its attempt: each port's attempt is recorded and keeps
// the host awake on its own, as the window's does.
PrinterResult UpdatePrinter(const std::string& port, const PrinterRunSettings& settings,
                            const AttemptSettings& attempt, const CommandLineOpener& opener)
{
    AttemptObservers observers(attempt, port, opener.Describe(port), settings.clock);
    PrinterResult result = RunPrinter(port, settings, &observers);
    if (result.versionReadBack) {
        observers.SetVersionReadBack(*result.versionReadBack);
    }
    return result;
}

// Every printer named, each on a thread of its own, side by side; their results in the order of
// the ports.
std::vector<PrinterResult> UpdatePrinters(const CommandLineOptions& options,
                                          const VariantConfig& variant, CommandLineOpener& opener,
                                          Terminal& terminal, CommandLineEnvironment& env)
{
    const std::size_t count = options.ports.size();
    std::latch loaderEntry(static_cast<std::ptrdiff_t>(count));
    std::mutex questions;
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
        // With --yes nothing waits for an answer, so no printer needs to wait for another.
        .loaderEntry = (count > 1 && !options.yes) ? &loaderEntry : nullptr,
        .questions = questions,
    };
    const AttemptSettings attempt{
        .program = env.programName,
        .build = BuildText(variant),
        .recordFile = options.logFile.empty()
                          ? env.recordFile
                          : std::optional<std::filesystem::path>(options.logFile),
        .loginManager = env.loginManager,
    };

    std::vector<PrinterResult> results(count);
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < count; ++i) {
        runs.emplace_back(
            [&, i] { results[i] = UpdatePrinter(options.ports[i], settings, attempt, opener); });
    }
    runs.clear();  // joins every run
    return results;
}

// The closing table, one row per printer.
std::string ClosingTable(const std::vector<PrinterResult>& results)
{
    std::vector<std::vector<std::string>> rows{
        {"Porta", "Modelo", "Versão anterior", "Resultado", "Tempo"}};
    for (const PrinterResult& result : results) {
        rows.push_back({result.port, result.model.empty() ? "-" : result.model,
                        result.versionBefore.empty() ? "-" : result.versionBefore, result.outcome,
                        MinutesSeconds(result.duration)});
    }
    return "\n" + TableText(rows);
}

bool AllSucceeded(const std::vector<PrinterResult>& results)
{
    return std::all_of(results.begin(), results.end(),
                       [](const PrinterResult& result) { return result.succeeded; });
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
    if (!PortsArePrinters(options, map, opener, env)) {
        return kExitUsage;
    }
    if (!BatteryAllows(options, env)) {
        return kExitSomeNotUpdated;
    }

    Terminal terminal(env.in, env.out, env.outputIsTerminal, options.yes, env.windowSize);
    const std::vector<PrinterResult> results =
        UpdatePrinters(options, variant, opener, terminal, env);
    terminal.Write(ClosingTable(results));
    return AllSucceeded(results) ? kExitAllUpdated : kExitSomeNotUpdated;
}

}  // namespace brenvo::cli
