#include "cli/CommandLine.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/DryRun.h"
#include "cli/JsonLines.h"
#include "cli/Line.h"
#include "cli/QuestionsFirst.h"
#include "cli/Terminal.h"
#include "history/Json.h"
#include "history/UpdateRecorder.h"
#include "platform/SafeText.h"
#include "platform/UiThread.h"
#include "ports/PortOpener.h"
#include "session/PrinterSession.h"
#include "watcher/Configuracao.h"

#ifndef BRENVO_BUILD_VERSION
#define BRENVO_BUILD_VERSION "?"
#endif

namespace brenvo::cli {

using watcher::VersionText;

using printer::ModelText;
using printer::PrinterInfo;

using variants::BuildText;
using variants::CarriesTestImages;
using variants::kTestImagesNotice;
using variants::VariantConfig;

namespace {

using platform::TerminalSafe;

std::string VersionLine(const std::string& program, const VariantConfig& variant)
{
    // Appended piece by piece: GCC 12 takes a chain of + on a temporary string for a copy out of
    // bounds and warns where there is none.
    std::string line = program;
    line += " ";
    line += BRENVO_BUILD_VERSION;
    line += " (";
    line += variant.buildLabel.caption;
    line += "), versão alvo ";
    line.append(variant.targetVersion.begin(), variant.targetVersion.end());
    line += "\n";
    if (CarriesTestImages(variant)) {
        line += kTestImagesNotice;
        line += "\n";
    }
    return line;
}

// What --list-ports finds of one name.
struct PortListing {
    std::string port;
    std::string device;
    std::string state;                   // "livre", "em uso" or "indisponível"
    std::optional<std::string> cause{};  // why the port cannot be used, when that is known
    std::optional<platform::PortHolder> holder{};
    std::optional<PrinterInfo> printer{};  // who answered there, with --speed
    std::optional<platform::PortFault> fault{};
};

// COM1 to COM8 as the map binds them, then any other port given with --port.
std::vector<ports::PortName> NamesToList(const CommandLineOptions& options,
                                         const ports::ComMap& map)
{
    std::vector<ports::PortName> names;
    for (const ports::ComPort& port : map.Ports()) {
        names.push_back({ports::PortName::Kind::ComName, port.name, {}});
    }
    for (const ports::PortName& port : options.ports) {
        if (std::find(names.begin(), names.end(), port) == names.end()) {
            names.push_back(port);
        }
    }
    return names;
}

std::vector<PortListing> FindPorts(const CommandLineOptions& options, const VariantConfig& variant,
                                   ports::ComMap& map, ports::PortOpener& opener,
                                   CommandLineEnvironment& env, const EndRequest& end)
{
    const std::vector<ports::PortName> names = NamesToList(options, map);
    std::vector<std::string> texts;
    for (const ports::PortName& name : names) {
        texts.push_back(name.text);
    }
    // Probed as any port is opened, through a printer session, here one with no port of its own.
    platform::UiThread ui;
    session::PrinterSession probe(variant, opener, env.clock, ui, {});
    std::vector<std::optional<platform::PortError>> causes;
    const std::vector<std::string> free = probe.ProbePorts(texts, &causes);

    std::vector<PortListing> listings;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ports::PortName& name = names[i];
        PortListing listing{.port = name.text, .device = opener.Describe(name), .state = "livre"};
        if (std::find(free.begin(), free.end(), name.text) == free.end()) {
            const platform::PortError cause =
                i < causes.size() && causes[i]
                    ? *causes[i]
                    : platform::PortError{platform::PortFault::NoSuchDevice, {}, {}};
            listing.fault = cause.fault;
            // Who holds it only when that is what kept it: a device that another program has
            // open but that is no port (the /dev/null of every shell) is not in use by it.
            if (cause.fault == platform::PortFault::HeldByAnother) {
                listing.holder = opener.Holder(name);
            }
            if (listing.holder) {
                listing.state = "em uso";
                listing.cause = "em uso por " + platform::DescribeHolder(*listing.holder);
            } else {
                listing.state =
                    cause.fault == platform::PortFault::HeldByAnother ? "em uso" : "indisponível";
                // The device column names the device already.
                listing.cause = cause.detail.empty() || cause.detail == listing.device
                                    ? std::string(platform::CauseText(cause.fault))
                                    : cause.Text();
            }
        }
        listings.push_back(std::move(listing));
    }

    // A printer on every free port is asked who it is, all side by side.
    if (options.speedGiven) {
        std::vector<std::jthread> asks;
        for (PortListing& listing : listings) {
            if (listing.state == "livre") {
                asks.emplace_back([&options, &variant, &opener, &env, &end, target = &listing] {
                    target->printer = IdentifyAt(target->port, options.speed, variant, opener,
                                                 env.clock, kListIdentifyWait,
                                                 [&end] { return end.Requested().has_value(); });
                });
            }
        }
    }
    return listings;
}

std::string ListingObject(const PortListing& listing)
{
    std::optional<std::string> model;
    std::optional<std::string> version;
    if (listing.printer) {
        model = ModelText(*listing.printer);
        version = listing.printer->version.data();
    }
    std::string holder = "null";
    if (listing.holder) {
        const std::string& program = listing.holder->program;
        holder = history::JsonObject()
                     .TextOrNull("program", program.empty() ? std::nullopt
                                                            : std::optional<std::string>(program))
                     .Number("pid", listing.holder->pid)
                     .Written();
    }
    return history::JsonObject()
        .Text("port", listing.port)
        .Text("device", listing.device)
        .Text("state", listing.state)
        .TextOrNull("cause", listing.cause)
        .Json("holder", holder)
        .TextOrNull("model", model)
        .TextOrNull("version", version)
        .Written();
}

int ListPorts(const CommandLineOptions& options, const VariantConfig& variant, ports::ComMap& map,
              ports::PortOpener& opener, CommandLineEnvironment& env, const EndRequest& end)
{
    const std::vector<PortListing> listings = FindPorts(options, variant, map, opener, env, end);
    if (const std::optional<int> signal = end.Requested()) {
        return SignalExitStatus(*signal);
    }
    if (options.json) {
        for (const PortListing& listing : listings) {
            env.out << ListingObject(listing) << "\n";
        }
        env.out.flush();
        return kExitAllUpdated;
    }

    std::vector<std::vector<std::string>> rows{{"Porta", "Dispositivo", "Estado"}};
    if (options.speedGiven) {
        rows.front().push_back("Impressora a " + std::to_string(options.speed));
    }
    // What to do, once for each cause the table shows.
    std::vector<platform::PortFault> told;
    std::string hints;
    for (const PortListing& listing : listings) {
        std::vector<std::string> row{listing.port, listing.device,
                                     listing.cause.value_or(listing.state)};
        if (listing.fault && std::find(told.begin(), told.end(), *listing.fault) == told.end()) {
            told.push_back(*listing.fault);
            hints += std::string(platform::CauseText(*listing.fault)) + ": " +
                     platform::HintText(*listing.fault) + "\n";
        }
        if (options.speedGiven && listing.state == "livre") {
            row.push_back(listing.printer
                              ? ModelText(*listing.printer) + " " + VersionText(*listing.printer)
                              : "sem resposta");
        }
        rows.push_back(row);
    }
    if (listings.empty()) {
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
bool PortsArePrinters(const CommandLineOptions& options, const ports::ComMap& map,
                      const ports::PortOpener& opener, CommandLineEnvironment& env)
{
    for (const ports::PortName& port : options.ports) {
        if (port.kind == ports::PortName::Kind::ComName && !map.Find(port.text)) {
            env.err << TerminalSafe(env.programName + ": porta desconhecida: " + port.text)
                    << " (não está no mapa de portas; veja --list-ports)\n";
            return false;
        }
        const auto device = opener.Device(port);
        if (device && platform::IsControllingTerminal(device->number)) {
            env.err << env.programName << ": " << port.text
                    << " é o terminal deste programa, não a porta de uma impressora.\n";
            return false;
        }
    }
    return true;
}

// A laptop that dies mid-transfer leaves its printers in their loaders: on a low battery nothing
// starts unless --force says so. Nothing when the run may go on, else why not.
std::optional<std::string> BatteryRefusal(const CommandLineOptions& options,
                                          CommandLineEnvironment& env)
{
    if (options.force || !env.lowBattery || env.lowBattery() != host::LowBattery::Yes) {
        return std::nullopt;
    }
    return "a bateria está abaixo de " +
           std::to_string(static_cast<int>(host::kLowBatteryPercent)) +
           " %; ligue o carregador ou use --force.";
}

session::SessionSettings SessionSettingsFor(const CommandLineOptions& options,
                                            const VariantConfig& variant,
                                            const CommandLineEnvironment& env)
{
    return {
        .program = env.programName,
        .build = BuildText(variant),
        .recordFile = options.logFile.empty()
                          ? env.recordFile
                          : std::optional<std::filesystem::path>(options.logFile),
        .loginManager = env.loginManager,
    };
}

// Whether every question has its answer before it comes: nobody is asked.
bool Answered(const CommandLineOptions& options)
{
    return options.yes || options.dryRun;
}

AnswersGiven AnswersOf(const CommandLineOptions& options)
{
    return {.confirmation = options.yes,
            .reinstall = options.reinstall,
            .convert = options.convert,
            .assumed = options.dryRun};
}

// What every port's printers share, as this command line sets it.
struct SharedByThePorts {
    std::vector<std::string> names;
    QuestionsFirst questionsFirst;
    std::mutex questions;
    PrinterRunSettings settings;
};

std::vector<std::string> PortTexts(const CommandLineOptions& options)
{
    std::vector<std::string> texts;
    for (const ports::PortName& port : options.ports) {
        texts.push_back(port.text);
    }
    return texts;
}

std::unique_ptr<SharedByThePorts> ShareAcrossThePorts(const CommandLineOptions& options,
                                                      const VariantConfig& variant,
                                                      ports::PortOpener& opener, Terminal& terminal,
                                                      CommandLineEnvironment& env, EndRequest& end)
{
    std::optional<platform::Millis> verifyWait;
    if (options.verifySeconds) {
        verifyWait = static_cast<platform::Millis>(*options.verifySeconds * 1000U);
    }
    const std::vector<std::string> names = PortTexts(options);
    auto shared = std::unique_ptr<SharedByThePorts>(new SharedByThePorts{
        .names = names,
        .questionsFirst = QuestionsFirst(names),
        .questions = {},
        .settings =
            PrinterRunSettings{
                .variant = variant,
                .opener = opener,
                .clock = env.clock,
                .terminal = terminal,
                .speed = options.speed,
                .printerReadyWait = env.printerReadyWait,
                .verifyWait = verifyWait,
                .questionsFirst = nullptr,
                .questions = nullptr,
                .answers = AnswersOf(options),
                .end = end,
                .dryRun = options.dryRun,
                .session = SessionSettingsFor(options, variant, env),
                .batteryRefusal = [&options, &env] { return BatteryRefusal(options, env); },
            },
    });
    // With --yes, or in a dry run, nothing waits for an answer, so no printer needs to wait for
    // another, nor queue for the terminal.
    if (!Answered(options)) {
        shared->settings.questions = &shared->questions;
        if (names.size() > 1) {
            shared->settings.questionsFirst = &shared->questionsFirst;
        }
    }
    return shared;
}

// Every printer named, each on its port's own thread, side by side; their results in the order
// of the ports, each with its line for --json.
std::vector<PrinterResult> ServeThePorts(const CommandLineOptions& options,
                                         const PrinterRunSettings& settings,
                                         const ports::PortOpener& opener)
{
    const std::size_t count = options.ports.size();
    std::vector<PrinterResult> results(count);
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < count; ++i) {
        runs.emplace_back([&, i] {
            const auto started = std::chrono::system_clock::now();
            const std::string device = opener.Describe(options.ports[i]);
            results[i] = RunPrinter(options.ports[i].text, device, settings);
            results[i].recordLine = PrinterLine(results[i], settings, device, started);
        });
    }
    runs.clear();  // joins every run
    return results;
}

// The closing table, one row per printer; a dry run's says what would happen to each.
std::vector<std::vector<std::string>> ClosingTable(const std::vector<PrinterResult>& results,
                                                   const CommandLineOptions& options,
                                                   const VariantConfig& variant)
{
    std::vector<std::vector<std::string>> rows{
        {"Porta", "Modelo", "Versão anterior", options.dryRun ? "Plano" : "Resultado", "Tempo"}};
    for (const PrinterResult& result : results) {
        rows.push_back({result.port, result.model.empty() ? "-" : result.model,
                        result.versionBefore.empty() ? "-" : result.versionBefore,
                        options.dryRun ? PlanText(result, PlanOf(result), variant) : result.outcome,
                        MinutesSeconds(result.duration)});
    }
    return rows;
}

// What the terminal says once, when the run is asked to end: what happens to the printers in
// their loaders, if any, and how long they still need.
std::string EndRequestText(int signal, std::optional<platform::Millis> longestLeft)
{
    std::string text = "\nRecebido: " + SignalText(signal) + ".\n";
    if (signal == SIGTSTP) {
        return text +
               "A atualização em andamento não pode ser suspensa: a impressora ficaria sem "
               "firmware.\nFaltam cerca de " +
               MinutesSeconds(longestLeft.value_or(0)) + "; o programa continua.\n";
    }
    if (!longestLeft) {
        return text + "Nenhuma impressora está no carregador: o programa termina.\n";
    }
    return text +
           "A atualização em andamento não pode ser interrompida: a impressora ficaria sem "
           "firmware.\nFaltam cerca de " +
           MinutesSeconds(*longestLeft) +
           "; nenhuma outra impressora entra no carregador, e o programa termina em "
           "seguida.\n";
}

bool AllSucceeded(const std::vector<PrinterResult>& results)
{
    return std::all_of(results.begin(), results.end(),
                       [](const PrinterResult& result) { return result.succeeded; });
}

// A line the user must write otherwise: what is wrong with it, and where the right form is.
int UsageError(const std::string& why, CommandLineEnvironment& env)
{
    env.err << TerminalSafe(env.programName + ": " + why) << "\n"
            << "Veja " << env.programName << " --help.\n";
    return kExitUsage;
}

// On a low battery nothing starts: each printer named gets its object for --json, so that a
// reader finds each port; the exit status, or nothing when the run may go on.
std::optional<int> StopOnALowBattery(const CommandLineOptions& options,
                                     const VariantConfig& variant, const ports::PortOpener& opener,
                                     CommandLineEnvironment& env, JsonLines& json)
{
    const std::optional<std::string> refusal = BatteryRefusal(options, env);
    if (!refusal) {
        return std::nullopt;
    }
    env.err << env.programName << ": " << *refusal << "\n";
    if (options.json) {
        const session::SessionSettings attempt = SessionSettingsFor(options, variant, env);
        for (const ports::PortName& port : options.ports) {
            PrinterResult result;
            result.port = port.text;
            result.endedBeforeAttempt = history::RunEnding::LowBattery;
            result.reason = *refusal;
            const auto now = std::chrono::system_clock::now();
            json.Write(options.dryRun ? PlanLine(result, PlanOf(result), env.programName, variant,
                                                 opener.Describe(port), now)
                                      : LineWithoutAttempt(result, attempt, opener.Describe(port),
                                                           now, history::RunEnding::LowBattery));
        }
    }
    return kExitSomeNotUpdated;
}

// One printer per port, side by side; then the closing table, a dry run's notice, the objects
// for --json in the order of the ports, and the status the printers' outcomes give (or the
// signal's, when one ended the run before any loader entry).
int ServeAndReport(const CommandLineOptions& options, const PrinterRunSettings& settings,
                   const ports::PortOpener& opener, JsonLines& json, Terminal& terminal)
{
    const std::vector<PrinterResult> results = ServeThePorts(options, settings, opener);
    terminal.Write("\n");
    terminal.WriteTable(ClosingTable(results, options, settings.variant));
    if (options.dryRun) {
        terminal.Tell(DryRunNotice(AnswersOf(options), settings.variant, terminal.InputClosed()));
    }
    if (options.json) {
        for (const PrinterResult& result : results) {
            json.Write(result.recordLine);
        }
    }
    if (const std::optional<int> signal = settings.end.Requested();
        signal && !settings.end.AnyEnteredLoader()) {
        return SignalExitStatus(*signal);
    }
    return AllSucceeded(results) ? kExitAllUpdated : kExitSomeNotUpdated;
}

// The line, until the run is asked to end; its status is its printers', a signal being its
// normal end.
int ServeTheLine(const CommandLineOptions& options, const PrinterRunSettings& settings,
                 ports::PortOpener& opener, JsonLines& json, CommandLineEnvironment& env)
{
    std::function<void()> bell;
    if (env.errorIsTerminal) {
        bell = [&env] { env.err << '\a' << std::flush; };
    }
    return RunLine(options.ports, LineSettings{
                                      .printers = settings,
                                      .opener = opener,
                                      .json = options.json ? &json : nullptr,
                                      .bell = std::move(bell),
                                  });
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, const VariantConfig& variant,
                   CommandLineEnvironment& env)
{
    const ParsedCommandLine parsed = ParseCommandLine(args);
    if (!parsed.options) {
        return UsageError(parsed.error, env);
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

    EndRequest ownEnd;
    EndRequest& end = env.end != nullptr ? *env.end : ownEnd;

    // Every name is bound to its device here, once: every later open of it reaches that device.
    ports::ComMap map(env.ports);
    ports::PortOpener opener(map, env.ports, options.ports);
    // Two names of one printer would have two updates interleaved on its line.
    if (const auto repeated = opener.FirstRepeated(options.ports)) {
        return UsageError("porta repetida: " + repeated->text, env);
    }
    if (options.listPorts) {
        return ListPorts(options, variant, map, opener, env, end);
    }
    if (!PortsArePrinters(options, map, opener, env)) {
        return kExitUsage;
    }
    JsonLines json(env.out);
    // The line weighs the battery at each printer, all day long; a run, once for all at its start.
    if (!options.line) {
        if (const std::optional<int> refused =
                StopOnALowBattery(options, variant, opener, env, json)) {
            return *refused;
        }
    }

    // With --json the output carries the objects alone; everything meant for a person goes to
    // the error output.
    Terminal terminal(env.in, options.json ? env.err : env.out,
                      options.json ? env.errorIsTerminal : env.outputIsTerminal,
                      options.json ? env.errorWindowSize : env.windowSize, env.inputAtEnd);
    // Said before any printer can reach its loader, questions or not: an update from this program
    // leaves a printer without working firmware.
    if (CarriesTestImages(variant)) {
        terminal.Write(std::string(kTestImagesNotice) + "\n");
    }
    const std::size_t told =
        end.OnRequest([&terminal](int signal, std::optional<platform::Millis> longestLeft) {
            terminal.Write(EndRequestText(signal, longestLeft));
        });
    const std::unique_ptr<SharedByThePorts> shared =
        ShareAcrossThePorts(options, variant, opener, terminal, env, end);
    const int status = options.line
                           ? ServeTheLine(options, shared->settings, opener, json, env)
                           : ServeAndReport(options, shared->settings, opener, json, terminal);
    end.Forget(told);
    return status;
}

}  // namespace brenvo::cli
