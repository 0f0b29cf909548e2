// The command line in this process against simulated printers, in real time: the same gates,
// questions and outcomes as the window, answered on a terminal. Cases that reach the transfer
// send a small image of three blocks, so each takes the loader's 15 s and little more.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include "BackgroundSim.h"
#include "ChildProcess.h"
#include "HurryingClock.h"
#include "PortTrace.h"
#include "PortsDirectory.h"
#include "PtyPair.h"
#include "ScriptedPeer.h"
#include "TableRow.h"
#include "TempDir.h"
#include "TerminalChecks.h"
#include "cli/CommandLine.h"
#include "ports/PortOpener.h"
#include "rfc2217/TelnetCodec.h"
#include "variants/VariantConfig.h"

namespace brenvo::cli {

using variants::FirmwareImage;
using variants::kTestImagesNotice;
using variants::VariantConfig;
using variants::VariantEthE;
using variants::VariantLeHe;
using variants::VariantLp;

namespace {

using testing::LiveByte;
using testing::TableRow;

// Three blocks of 1020 bytes, the last one partly fill.
constexpr std::size_t kSmallImageLength = 2 * 1020 + 100;

const std::array<std::uint8_t, kSmallImageLength> kSmallImage = [] {
    std::array<std::uint8_t, kSmallImageLength> image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 8));
    }
    return image;
}();
const FirmwareImage kSmallImages[] = {{kSmallImage.data(), kSmallImageLength},
                                      {kSmallImage.data(), kSmallImageLength}};
// The same, as the build makes them when it is given no firmware files.
const FirmwareImage kSmallTestImages[] = {{kSmallImage.data(), kSmallImageLength, true},
                                          {kSmallImage.data(), kSmallImageLength, true}};

VariantConfig WithSmallImages(const VariantConfig& variant, bool testImages = false)
{
    VariantConfig copy = variant;
    copy.images = std::span<const FirmwareImage>(testImages ? kSmallTestImages : kSmallImages,
                                                 variant.images.size());
    return copy;
}

struct Printer {
    std::string model = "10078";
    std::string version = "01.20.00";
    std::string updatedVersion{};  // reported after a checked update and a power cycle
    sim::FaultScript faults{};
    bool poweredAtStart = true;
    sim::Millis replyDelayMs = 0;  // every answer this late
    std::uint8_t interfaceByte = '1';
    // The fastest its network serial server's line runs at; none: any speed.
    std::optional<std::uint32_t> maxSpeed{};
};

// One run of the command line over simulated printers; each printer is reached through its URL
// except the first, which is COM1 of a ports directory of the test's own.
class CommandLineRun {
public:
    explicit CommandLineRun(const std::vector<Printer>& printers)
    {
        for (const Printer& printer : printers) {
            sim::PrinterProfile profile;
            profile.model = printer.model;
            profile.version = printer.version;
            profile.updatedVersion = printer.updatedVersion;
            profile.poweredAtStart = printer.poweredAtStart;
            profile.replyDelayMs = printer.replyDelayMs;
            profile.interfaceByte = printer.interfaceByte;
            sims_.push_back(std::make_unique<sim::BackgroundSim>(
                profile, printer.faults, sim::ServerOptions{.maxSpeed = printer.maxSpeed}));
            std::string error;
            started_ = started_ && sims_.back()->Start(error);
        }
        if (started_) {
            ports_.PinNetwork("com1", sims_.front()->Url());
        }
    }

    bool Started() const { return started_; }
    std::string Url(std::size_t printer) const { return sims_.at(printer)->Url(); }
    testing::PortsDirectory& Ports() { return ports_; }

    int Run(const VariantConfig& variant, std::vector<std::string> args, const std::string& typed,
            platform::Millis readyWait = kPrinterReadyWait)
    {
        std::istringstream typedIn(typed);
        std::istream keyboard(input);
        CommandLineEnvironment env{
            .programName = "brenvo-test",
            .ports = ports_.Environment(),
            .in = input != nullptr ? keyboard : typedIn,
            // Nothing follows what is typed; a keyboard waits for what comes.
            .inputAtEnd =
                input != nullptr ? Terminal::InputEnd() : Terminal::InputEnd([] { return true; }),
            .out = out_,
            .err = err_,
            .outputIsTerminal = false,
            .clock = Time(args),
            .printerReadyWait = readyWait,
            .recordFile = recordFile,
            .loginManager = loginManager,
            .lowBattery = lowBattery,
            .end = end,
        };
        const VariantConfig small = WithSmallImages(variant, testImages);
        return RunCommandLine(args, small, env);
    }

    // The program's images are the build's placeholders.
    bool testImages = false;
    // The loader's long pauses as the program has them, rather than passed over.
    bool truePauses = false;
    // What the host offers this run; nothing by default.
    std::optional<std::filesystem::path> recordFile;
    host::LoginManager* loginManager = nullptr;
    std::function<host::LowBattery()> lowBattery;
    // Where the run may be asked to end; none by default.
    EndRequest* end = nullptr;
    // The keyboard, in place of what is typed; none by default.
    std::streambuf* input = nullptr;

    std::string Out() const { return out_.str(); }
    std::string Err() const { return err_.str(); }

    // Stops the printer so that what it holds may be looked at.
    sim::PrinterModel& StoppedPrinter(std::size_t printer)
    {
        sims_.at(printer)->Stop();
        return sims_.at(printer)->Printer();
    }

private:
    // One printer's long pauses are passed over. Printers updated side by side keep the true
    // pauses: one printer's pause passed over would cut short another's wait for a reply.
    platform::Clock& Time(const std::vector<std::string>& args)
    {
        if (truePauses || std::count(args.begin(), args.end(), "--port") > 1) {
            return system_;
        }
        return hurried_;
    }

    platform::SystemClock system_;
    testing::HurryingClock hurried_;
    std::vector<std::unique_ptr<sim::BackgroundSim>> sims_;
    testing::PortsDirectory ports_;
    std::ostringstream out_;
    std::ostringstream err_;
    bool started_ = true;
};

struct OutcomeCase {
    const char* name;
    const VariantConfig& (*variant)();
    Printer printer;
    std::vector<std::string> options;  // besides --port COM1
    std::string typed;                 // what the user types
    int status;
    std::vector<std::string> shown;  // in this order in the output
    std::string outcome;             // in the closing table
    bool loaderEntered;
};

void PrintTo(const OutcomeCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CommandLineOutcomes, RunsTheWindowsStepsOnTheTerminal)
{
    const OutcomeCase& row = GetParam();
    CommandLineRun run(std::vector<Printer>{row.printer});
    ASSERT_TRUE(run.Started());
    std::vector<std::string> args{"--port", "COM1"};
    args.insert(args.end(), row.options.begin(), row.options.end());

    EXPECT_EQ(run.Run(row.variant(), args, row.typed), row.status) << run.Out() << run.Err();

    const std::string out = run.Out();
    std::size_t from = 0;
    for (const std::string& text : row.shown) {
        const std::size_t at = out.find(text, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << text << "\n" << out;
        from = at + text.size();
    }
    const std::string tableRow = TableRow(out, "COM1");
    EXPECT_NE(tableRow.find(row.outcome), std::string::npos) << out;
    EXPECT_NE(tableRow.find(row.printer.version), std::string::npos) << out;
    EXPECT_EQ(run.StoppedPrinter(0).LoaderEverEntered(), row.loaderEntered);
}

sim::FaultScript DropAt(std::uint32_t block)
{
    sim::FaultScript faults;
    faults.dropAtBlock = block;
    return faults;
}

// kq330-sim --garbage-reply info:1: four bytes of garbage for the first information reply, the
// true one afterwards.
sim::FaultScript GarbageInformationOnce()
{
    sim::FaultScript faults;
    faults.garbageReplies = {{{sim::ReplyKind::Information, 0}, 1}};
    return faults;
}

INSTANTIATE_TEST_SUITE_P(
    GatesAndOutcomes, CommandLineOutcomes,
    ::testing::Values(
        OutcomeCase{"DeclinedConfirmation",
                    VariantLeHe,
                    {},
                    {},
                    "n\n",
                    kExitSomeNotUpdated,
                    {"Impressora 10078, versão 01.20.00.", "Confirma atualização?\n[S/n] "},
                    "não confirmada",
                    false},
        // Enter on the warning about an up-to-date printer takes its default, No: the printer
        // is left as it is, which is no failure.
        OutcomeCase{"EnterOnUpToDateTakesNo",
                    VariantLeHe,
                    {.version = "01.21.04"},
                    {},
                    "\n",
                    kExitAllUpdated,
                    {"Impressora já possui versão atualizada!\n\nDeseja continuar?\n[s/N] "},
                    "já atualizada",
                    false},
        // --yes answers the confirmation only; the warning keeps its No and says which option
        // would have said Yes.
        OutcomeCase{"YesLeavesAnUpToDatePrinterAlone",
                    VariantLeHe,
                    {.version = "01.21.04"},
                    {"--yes"},
                    "",
                    kExitAllUpdated,
                    {"Deseja continuar?\n[s/N] n (padrão; --reinstall responde Sim)\n"},
                    "já atualizada",
                    false},
        // Garbage is not a version: the printer one version behind is not taken for up to
        // date, but recognised by the watcher's next attempt and updated.
        OutcomeCase{"GarbageForAVersionIsNoAnswer",
                    VariantLeHe,
                    {.faults = GarbageInformationOnce()},
                    {"--yes"},
                    "",
                    kExitAllUpdated,
                    {"Impressora 10078, versão 01.20.00.\n",
                     "Confirma atualização?\n[S/n] s (--yes)\n", "bloco 3/3  100%"},
                    "atualizada",
                    true},
        OutcomeCase{"ReinstallReflashes",
                    VariantLeHe,
                    {.version = "01.21.04"},
                    {"--yes", "--reinstall"},
                    "",
                    kExitAllUpdated,
                    {"Deseja continuar?\n[s/N] s (--reinstall)\n",
                     "Confirma atualização?\n[S/n] s (--yes)\n", "bloco 3/3  100%"},
                    "atualizada",
                    true},
        // Without --yes, --reinstall still answers its own question; the confirmation is asked.
        OutcomeCase{"ReinstallAloneLeavesTheConfirmationToTheUser",
                    VariantLeHe,
                    {.version = "01.21.04"},
                    {"--reinstall"},
                    "n\n",
                    kExitSomeNotUpdated,
                    {"[s/N] s (--reinstall)\n", "Confirma atualização?\n[S/n] "},
                    "não confirmada",
                    false},
        // A conversion cannot be undone: --yes alone declines it, --convert agrees to it.
        OutcomeCase{"YesDoesNotConvert",
                    VariantLeHe,
                    {.model = "10070"},
                    {"--yes"},
                    "",
                    kExitSomeNotUpdated,
                    {"Esse procedimento não poderá ser desfeito!\n\nDeseja continuar?\n"
                     "[s/N] n (padrão; --convert responde Sim)\n"},
                    "não confirmada",
                    false},
        OutcomeCase{
            "ConvertConverts",
            VariantLeHe,
            {.model = "10070"},
            {"--yes", "--convert"},
            "",
            kExitAllUpdated,
            {"Deseja continuar?\n[s/N] s (--convert)\n", "[S/n] s (--yes)\n", "bloco 3/3  100%"},
            "atualizada",
            true},
        // --reinstall answers its own question and no other.
        OutcomeCase{"ReinstallDoesNotConvert",
                    VariantLeHe,
                    {.model = "10070"},
                    {"--yes", "--reinstall"},
                    "",
                    kExitSomeNotUpdated,
                    {"[s/N] n (padrão; --convert responde Sim)\n"},
                    "não confirmada",
                    false},
        // Updated but never seen coming back with the new version: not a success.
        OutcomeCase{"UnverifiedIsAFailure",
                    VariantLeHe,
                    {},
                    {"--yes", "--verify=2"},
                    "",
                    kExitSomeNotUpdated,
                    {"bloco 3/3  100%", "não verificada"},
                    "não verificada",
                    true},
        // --yes answers the questions but cannot turn a refusal into an update.
        OutcomeCase{"RefusedEvenWithYes",
                    VariantEthE,
                    {.model = "10077", .version = "02.09.99"},
                    {"--yes"},
                    "",
                    kExitSomeNotUpdated,
                    {"Aviso: Somente para impressora V.02.10.00\n ou superior"},
                    "recusada",
                    false},
        // No terminal and no --yes: nothing starts on a guess.
        OutcomeCase{"ClosedInputRefusesToStart",
                    VariantLeHe,
                    {},
                    {},
                    "",
                    kExitSomeNotUpdated,
                    {"Confirma atualização?\n[S/n] ", "entrada fechada"},
                    "não iniciada (entrada fechada)",
                    false},
        // Enter on the confirmation takes its default, Yes; the plain progress lines follow.
        OutcomeCase{"EnterConfirmsAndTransfers",
                    VariantLeHe,
                    {},
                    {},
                    "\n",
                    kExitAllUpdated,
                    {"Confirma atualização?\n[S/n] ", "Aguarde...", "bloco 1/3  33%",
                     "bloco 2/3  66%", "bloco 3/3  100%", "Arquivo transferido com sucesso!"},
                    "atualizada",
                    true},
        OutcomeCase{"PulledCableIsATransferError",
                    VariantLeHe,
                    {.faults = DropAt(1)},
                    {"--yes"},
                    "",
                    kExitSomeNotUpdated,
                    {"Aguarde...", "Erro: Erro ao transferir arquivo [4]."},
                    "erro ao transferir [4]",
                    true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CommandLine, NoPrinterEndsThatPrinterWithItsReason)
{
    CommandLineRun run(std::vector<Printer>{{.poweredAtStart = false}});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--yes"}, "", 3000), kExitSomeNotUpdated);
    EXPECT_NE(run.Out().find("Nenhuma impressora: sem sinal CTS em 3 s."), std::string::npos)
        << run.Out();
    EXPECT_NE(TableRow(run.Out(), "COM1").find("sem impressora"), std::string::npos) << run.Out();
}

// A printer that answers with a model this program does not update is named, not taken for a
// silent one; the model is the printer's own bytes and reaches the terminal inert.
struct RefusedModelCase {
    const char* name;
    const VariantConfig& (*variant)();
    std::string model;
    std::string shownModel;  // as the terminal shows it
};

void PrintTo(const RefusedModelCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineRefusedModel : public ::testing::TestWithParam<RefusedModelCase> {};

TEST_P(CommandLineRefusedModel, NamesTheModelThatAnswered)
{
    const RefusedModelCase& row = GetParam();
    CommandLineRun run(std::vector<Printer>{{.model = row.model}});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Run(row.variant(), {"--port", "COM1", "--yes"}, ""), kExitSomeNotUpdated);

    const std::string out = run.Out();
    EXPECT_EQ(LiveByte(out), "") << out;
    EXPECT_NE(out.find("[COM1] A impressora respondeu com o modelo " + row.shownModel +
                       ", que este programa não atualiza."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("não foi reconhecida"), std::string::npos) << out;
    const std::string tableRow = TableRow(out, "COM1");
    EXPECT_NE(tableRow.find(row.shownModel), std::string::npos) << out;
    EXPECT_NE(tableRow.find("modelo não atualizado por este programa"), std::string::npos) << out;
    EXPECT_FALSE(run.StoppedPrinter(0).LoaderEverEntered());
}

INSTANTIATE_TEST_SUITE_P(
    Models, CommandLineRefusedModel,
    ::testing::Values(RefusedModelCase{"NoBuildsModel", VariantLeHe, "99999", "99999"},
                      RefusedModelCase{"AnotherProgramsModel", VariantLeHe, "10073", "10073"},
                      RefusedModelCase{"ModelOfControls", VariantEthE, "\x1b]0;X", "\\x1b]0;X"}),
    [](const auto& row) { return std::string(row.param.name); });

// A program built without firmware files says so: in --version, and once at the start of an
// update run, before any printer can enter its loader, --yes or not. One built with its images
// says nothing of the kind.
TEST(CommandLine, AProgramWithTestImagesSaysSoBeforeAnyLoaderEntry)
{
    const std::string notice(kTestImagesNotice);
    for (const bool testImages : {false, true}) {
        SCOPED_TRACE(testImages ? "test images" : "firmware images");
        // Two printers that the ETH-e gate refuses: the run ends before any loader entry.
        CommandLineRun run(std::vector<Printer>(2, {.model = "10077", .version = "02.09.99"}));
        ASSERT_TRUE(run.Started());
        run.testImages = testImages;

        EXPECT_EQ(run.Run(VariantEthE(), {"--version"}, ""), kExitAllUpdated);
        const std::string version = run.Out();
        EXPECT_EQ(version.find(notice) != std::string::npos, testImages) << version;

        EXPECT_EQ(run.Run(VariantEthE(), {"--port", "COM1", "--port", run.Url(1), "--yes"}, ""),
                  kExitSomeNotUpdated);
        const std::string out = run.Out().substr(version.size());
        const std::size_t said = out.find(notice);
        EXPECT_EQ(said != std::string::npos, testImages) << out;
        if (testImages) {
            EXPECT_EQ(said, 0u) << out;
            EXPECT_EQ(out.find(notice, said + 1), std::string::npos) << "said twice: " << out;
            EXPECT_LT(said, out.find("Impressora 10077")) << out;
        }
    }
}

TEST(CommandLine, ANameOutsideThePortsMapIsAUsageError)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--port", "COM3", "--yes"}, ""),
              kExitUsage);
    EXPECT_NE(run.Err().find("COM3"), std::string::npos) << run.Err();
    EXPECT_FALSE(run.StoppedPrinter(0).LoaderEverEntered());
}

// Two names of one port are one port, refused as one name written twice is and before anything
// reaches a printer: a server that takes two clients would have two updates interleaved on one
// printer. In the names, {url} is the printer's (COM1's entry), {port} a port number that no one
// serves, {pty} a pseudo-terminal's node (COM2's entry), {link} a link to it and {by-id} a link
// to that link, as /dev/serial/by-id/ holds them.
struct RepeatedCase {
    const char* name;
    const char* first;
    const char* second;
};

void PrintTo(const RepeatedCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineRepeatedPort : public ::testing::TestWithParam<RepeatedCase> {};

TEST_P(CommandLineRepeatedPort, IsAUsageErrorBeforeAnythingIsSent)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    testing::PtyPair pty;
    const std::filesystem::path link = run.Ports().Root() / "ttyLink";
    const std::filesystem::path byId = run.Ports().Root() / "serial/by-id/usb-Printer_if00";
    std::filesystem::create_symlink(pty.SlavePath(), link);
    std::filesystem::create_directories(byId.parent_path());
    std::filesystem::create_symlink(link, byId);
    run.Ports().PinDevice("com2", pty.SlavePath());
    const auto named = [&](std::string text) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{url}", run.Url(0)},
                                         {"{port}", "4101"},
                                         {"{pty}", pty.SlavePath()},
                                         {"{link}", link.string()},
                                         {"{by-id}", byId.string()}}) {
            if (const auto at = text.find(key); at != std::string::npos) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    };
    const std::string first = named(GetParam().first);
    const std::string second = named(GetParam().second);

    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", first, "--port", second, "--yes"}, ""), kExitUsage);
    EXPECT_NE(run.Err().find("porta repetida: " + second), std::string::npos) << run.Err();
    EXPECT_EQ(pty.Receive(1, 100), std::vector<std::uint8_t>{});
    EXPECT_FALSE(run.StoppedPrinter(0).LoaderEverEntered());
}

INSTANTIATE_TEST_SUITE_P(
    TwoNamesOfOnePort, CommandLineRepeatedPort,
    ::testing::Values(RepeatedCase{"PortWithLeadingZeros", "rfc2217://127.0.0.1:{port}",
                                   "rfc2217://127.0.0.1:0{port}"},
                      RepeatedCase{"Ipv6Spellings", "rfc2217://[::1]:{port}",
                                   "rfc2217://[0:0:0:0:0:0:0:0001]:{port}"},
                      RepeatedCase{"Ipv4MappedIntoIpv6", "rfc2217://127.0.0.1:{port}",
                                   "rfc2217://[::ffff:127.0.0.1]:{port}"},
                      RepeatedCase{"ComNameAndItsUrl", "COM1", "{url}"},
                      RepeatedCase{"LinkAndItsNode", "{link}", "{pty}"},
                      RepeatedCase{"ByIdLinkAndComName", "{by-id}", "COM2"},
                      RepeatedCase{"NodeAndLinkToLink", "{pty}", "{by-id}"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CommandLine, ListsThePortsWithThePrinterAnsweringThere)
{
    CommandLineRun run(std::vector<Printer>{{.model = "10071"}});
    ASSERT_TRUE(run.Started());
    run.Ports().PinDevice("com2", (run.Ports().Dev() / "ttyUSB7").string());
    EXPECT_EQ(run.Run(VariantLeHe(), {"--list-ports", "--speed", "9600"}, ""), kExitAllUpdated);

    const std::string com1 = TableRow(run.Out(), "COM1");
    for (const std::string& shown :
         {run.Url(0), std::string("livre"), std::string("10071 01.20.00(CONV)")}) {
        EXPECT_NE(com1.find(shown), std::string::npos) << shown << "\n" << run.Out();
    }
    // A device that is not there is listed with why, but not asked.
    const std::string com2 = TableRow(run.Out(), "COM2");
    EXPECT_NE(com2.find("ttyUSB7"), std::string::npos) << run.Out();
    EXPECT_NE(com2.find("dispositivo inexistente"), std::string::npos) << run.Out();
}

// What stands behind COM2 for one cause, kept alive while the command line runs.
struct CauseScene {
    testing::PortsDirectory& ports;
    testing::PtyPair pty{};
    std::unique_ptr<testing::ChildProcess> holder{};
};

struct CauseCase {
    const char* name;
    // Leads COM2 to the cause; gives the cause as the run tells it and as its --list-ports row
    // does (the device column names the device already).
    std::function<std::pair<std::string, std::string>(CauseScene&)> arrange;
    const char* hint;
};

void PrintTo(const CauseCase& row, std::ostream* out)
{
    *out << row.name;
}

const CauseCase kCauseCases[] = {
    {"MissingDevice",
     [](CauseScene& s) {
         const std::string path = (s.ports.Dev() / "ttyUSB7").string();
         s.ports.PinDevice("com2", path);
         return std::pair{"dispositivo inexistente (" + path + ")",
                          std::string("dispositivo inexistente")};
     },
     "Confira o cabo ou o adaptador USB"},
    {"NotASerialPort",
     [](CauseScene& s) {
         s.ports.PinDevice("com2", "/dev/null");
         return std::pair{std::string("não é uma porta serial (/dev/null)"),
                          std::string("não é uma porta serial")};
     },
     "dispositivo serial, como /dev/ttyUSB0"},
    {"HeldByAnotherProgram",
     [](CauseScene& s) {
         s.holder = testing::HoldDeviceOpen(s.pty.SlavePath(), "minicom");
         EXPECT_NE(s.holder, nullptr);
         s.ports.PinDevice("com2", s.pty.SlavePath());
         const std::string who = "minicom (PID " + std::to_string(s.holder->Pid()) + ")";
         return std::pair{"em uso por outro programa (" + who + ")", "em uso por " + who};
     },
     "Feche o programa que usa a porta"},
    {"EntryNeitherLinkNorUrl",
     [](CauseScene& s) {
         s.ports.PinNetwork("com2", "telnet://printer:23");
         const std::string said = "entrada inválida no diretório de portas (" +
                                  (s.ports.Ports() / "com2").string() +
                                  ": a primeira linha não é rfc2217://HOST:PORTA)";
         return std::pair{said, said};
     },
     "link para um dispositivo ou um arquivo"},
    {"ConnectionRefused",
     [](CauseScene& s) {
         const std::string url =
             "rfc2217://127.0.0.1:" + std::to_string(testing::ClosedLoopbackPort());
         s.ports.PinNetwork("com2", url);
         return std::pair{"conexão recusada (" + url + ")", std::string("conexão recusada")};
     },
     "servidor de portas seriais está rodando"},
};

class CommandLineCauses : public ::testing::TestWithParam<CauseCase> {};

// The window's own words first, then why and what to do, on the run's lines and in the port list.
TEST_P(CommandLineCauses, SayWhyAPortCannotBeUsed)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    CauseScene scene{run.Ports()};
    const auto [said, listed] = GetParam().arrange(scene);

    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM2", "--yes"}, ""), kExitSomeNotUpdated);
    const std::string out = run.Out();
    const std::string expected =
        "[COM2] Erro ao abrir porta COM2.\n[COM2] Causa: " + platform::TerminalSafe(said) +
        ".\n[COM2] O que fazer: ";
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_NE(out.find(GetParam().hint), std::string::npos) << out;
    EXPECT_NE(TableRow(out, "COM2").find("porta não abriu"), std::string::npos) << out;

    EXPECT_EQ(run.Run(VariantLeHe(), {"--list-ports"}, ""), kExitAllUpdated);
    const std::string list = run.Out().substr(out.size());
    EXPECT_NE(TableRow(list, "COM2").find(platform::TerminalSafe(listed)), std::string::npos)
        << list;
    EXPECT_EQ(list.find("indisponível"), std::string::npos) << list;
    EXPECT_NE(list.find(GetParam().hint), std::string::npos) << list;
}

INSTANTIATE_TEST_SUITE_P(EveryCause, CommandLineCauses, ::testing::ValuesIn(kCauseCases),
                         [](const auto& row) { return std::string(row.param.name); });

namespace telnet = rfc2217::telnet;
namespace comport = rfc2217::comport;
using TelnetEvents = std::vector<rfc2217::TelnetEvent>;

constexpr auto kPeerStep = std::chrono::seconds(10);

std::vector<std::uint8_t> ComPortMessage(std::uint8_t code, std::vector<std::uint8_t> value)
{
    std::vector<std::uint8_t> out;
    rfc2217::EncodeComPort(comport::ServerCode(code), value, out);
    return out;
}

std::vector<std::uint8_t> BaudBytes(std::uint32_t rate)
{
    const auto value = comport::EncodeBaud(rate);
    return {value.begin(), value.end()};
}

// A network serial server that the test scripts on a thread of its own while the command line
// runs: it agrees to the telnet options, and the script takes over from the speed's request.
class ScriptedServerThread {
public:
    using Script = std::function<void(testing::ScriptedPeer&)>;
    explicit ScriptedServerThread(Script afterSpeedRequest)
        : thread_([this, script = std::move(afterSpeedRequest)] {
              if (!peer_.Accept(kPeerStep)) {
                  return;
              }
              peer_.ReceiveUntil(
                  [](const TelnetEvents& e) { return testing::OptionsOf(e).size() >= 3; },
                  kPeerStep);
              std::vector<std::uint8_t> agree;
              rfc2217::EncodeOption(telnet::kDo, telnet::kOptionBinary, agree);
              rfc2217::EncodeOption(telnet::kWill, telnet::kOptionBinary, agree);
              rfc2217::EncodeOption(telnet::kDo, telnet::kOptionComPort, agree);
              peer_.Send(agree);
              peer_.ReceiveUntil(
                  [](const TelnetEvents& e) {
                      return testing::HasComPort(e, comport::kSetBaudRate);
                  },
                  kPeerStep);
              script(peer_);
          })
    {
    }
    ~ScriptedServerThread() { thread_.join(); }
    ScriptedServerThread(const ScriptedServerThread&) = delete;
    ScriptedServerThread& operator=(const ScriptedServerThread&) = delete;

    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    testing::ScriptedPeer peer_;
    std::uint16_t port_ = peer_.Address().port;
    std::thread thread_;
};

// Answers the speed with `granted` and the rest of the line as asked, and reports CTS up.
void AnswerLine(testing::ScriptedPeer& peer, std::uint32_t granted)
{
    auto answers = ComPortMessage(comport::kSetBaudRate, BaudBytes(granted));
    for (const auto& [code, value] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{
             {comport::kSetDataSize, 8},
             {comport::kSetParity, comport::kParityNone},
             {comport::kSetStopSize, comport::kStopSizeOne},
             {comport::kSetControl, comport::kControlFlowNone}}) {
        const auto more = ComPortMessage(code, {value});
        answers.insert(answers.end(), more.begin(), more.end());
    }
    const auto cts = ComPortMessage(comport::kNotifyModemState, {0x10});
    answers.insert(answers.end(), cts.begin(), cts.end());
    peer.Send(answers);
}

// A connection lost in the middle of an answer ends that printer's run at once as a lost
// connection, not after the wait for a printer blamed on a missing CTS.
TEST(CommandLine, AConnectionLostInTheSpeedsAnswerIsToldAsSuch)
{
    ScriptedServerThread server([](testing::ScriptedPeer& peer) {
        // The answer's first bytes, then nothing: the server went away mid-answer.
        const auto answer = ComPortMessage(comport::kSetBaudRate, BaudBytes(9600));
        peer.Send(std::vector<std::uint8_t>(answer.begin(), answer.begin() + 4));
        peer.CloseConnection();
    });
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    testing::PortTrace trace;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", server.Url(), "--yes"}, ""), kExitSomeNotUpdated);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    const std::string out = run.Out();
    const std::string port = "[" + server.Url() + "] ";
    EXPECT_NE(
        out.find(port + "Erro ao abrir porta " + server.Url() + ".\n" + port +
                 "Causa: conexão perdida (" + server.Url() + ": o servidor fechou a conexão)."),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("sem sinal CTS"), std::string::npos) << out;
    EXPECT_NE(trace.Text().find(server.Url() + ": connection lost"), std::string::npos)
        << trace.Text();
}

// A speed granted other than asked is told with the speed in force; the server then leaving in
// the middle of the printer's answer is a lost connection, not a printer that was not recognised.
TEST(CommandLine, ASpeedRefusedAndAConnectionLostMidReplyAreToldAsSuch)
{
    ScriptedServerThread server([](testing::ScriptedPeer& peer) {
        AnswerLine(peer, 9600);
        // Half of the identification's answer, then the connection is gone.
        peer.ReceiveUntil(
            [](const TelnetEvents& e) {
                constexpr std::array<std::uint8_t, 2> kIdentify{0x1B, 0xC3};
                const auto data = testing::DataOf(e);
                return std::search(data.begin(), data.end(), kIdentify.begin(), kIdentify.end()) !=
                       data.end();
            },
            kPeerStep);
        std::vector<std::uint8_t> half{'Z', '1', '0', '0'};
        std::vector<std::uint8_t> data;
        rfc2217::EncodeData(half, data);
        peer.Send(data);
        peer.CloseConnection();
    });
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    testing::PortTrace trace;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", server.Url(), "--speed", "19200", "--yes"}, ""),
              kExitSomeNotUpdated);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    const std::string out = run.Out();
    const std::string port = "[" + server.Url() + "] ";
    EXPECT_NE(
        out.find(port + "Aviso: velocidade recusada (pedida 19200 bit/s, em uso 9600 bit/s)."),
        std::string::npos)
        << out;
    EXPECT_NE(out.find(port + "A porta " + server.Url() + " deixou de responder.\n" + port +
                       "Causa: conexão perdida"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("sem sinal CTS"), std::string::npos) << out;
    EXPECT_EQ(out.find("não foi reconhecida"), std::string::npos) << out;
    EXPECT_NE(TableRow(out, server.Url()).find("conexão perdida"), std::string::npos) << out;
    const std::string traced = trace.Text();
    EXPECT_NE(traced.find("19200 bit/s asked, the server answered 9600 bit/s"), std::string::npos)
        << traced;
    EXPECT_NE(traced.find(server.Url() + ": connection lost"), std::string::npos) << traced;
}

// What a printer reports and what a ports entry names reach the terminal shown, never obeyed:
// in the line about the printer, the closing table and the port list alike.
TEST(CommandLine, APrintersAndAPortsEntrysWordsAreShownNotObeyed)
{
    // A window title and an 8-bit CSI that homes the cursor, each in a model code of five bytes.
    // (A version holds no such bytes: it is taken only in the form of a version.)
    const std::string title = "\x1b]0;\x07";
    const std::string csi =
        "\xc2\x9b"
        "1;H";
    CommandLineRun run(std::vector<Printer>{{.model = title}, {.model = csi}});
    ASSERT_TRUE(run.Started());
    const std::string second = run.Url(1);
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--port", second}, "n\nn\n"),
              kExitSomeNotUpdated);
    const std::string out = run.Out();
    EXPECT_EQ(LiveByte(out), "") << out;
    EXPECT_NE(out.find("[COM1] A impressora respondeu com o modelo \\x1b]0;\\x07,"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("modelo \\xc2\\x9b1;H,"), std::string::npos) << out;
    // Each cell as wide as it is drawn: the outcomes line up under their heading.
    const std::string heading =
        out.substr(out.rfind("Porta "), out.find('\n', out.rfind("Porta ")) - out.rfind("Porta "));
    const std::size_t outcome = testing::ColumnOf(heading, heading.find("Resultado"));
    for (const auto& [port, said] :
         {std::pair<std::string, std::string>{"COM1", "modelo não atualizado"},
          {second, "modelo não atualizado"}}) {
        const std::string row = TableRow(out, port);
        ASSERT_NE(row.find(said), std::string::npos) << out;
        EXPECT_EQ(testing::ColumnOf(row, row.find(said)), outcome) << out;
    }

    run.Ports().PinDevice("com2", "/dev/tty\x1b]2;LIST\x07\xc2\x9b");
    EXPECT_EQ(run.Run(VariantLeHe(), {"--list-ports", "--speed", "9600"}, ""), kExitAllUpdated);
    const std::string list = run.Out().substr(out.size());
    EXPECT_EQ(LiveByte(list), "") << list;
    const std::string com2 = TableRow(list, "COM2");
    EXPECT_NE(com2.find("/dev/tty\\x1b]2;LIST\\x07\\xc2\\x9b"), std::string::npos) << list;
    const std::string listHeading = list.substr(
        list.find("Porta "), list.find('\n', list.find("Porta ")) - list.find("Porta "));
    EXPECT_EQ(testing::ColumnOf(com2, com2.find("dispositivo inexistente")),
              testing::ColumnOf(listHeading, listHeading.find("Estado")))
        << list;
}

// A port that another program holds says who holds it, named by its COM name or by its path
// alike, with the program's name made inert: a name is whatever that program chose, escape
// sequences included.
TEST(CommandLine, ListsWhoHoldsAPort)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    testing::PtyPair opened;
    const auto holder = testing::HoldDeviceOpen(opened.SlavePath(), "\x1b]0;PWN\a");
    ASSERT_NE(holder, nullptr);
    const long pid = holder->Pid();
    run.Ports().PinDevice("com2", opened.SlavePath());
    // Another holds COM3 by its lock file alone, as terminal programs do before they open.
    testing::PtyPair locked;
    const auto locker = testing::HoldDeviceOpen("/dev/null", "minicom");
    ASSERT_NE(locker, nullptr);
    testing::WriteFile(run.Ports().Locks() / platform::LockFileName(locked.SlavePath()),
                       std::string(10 - std::to_string(locker->Pid()).size(), ' ') +
                           std::to_string(locker->Pid()) + "\n");
    run.Ports().PinDevice("com3", locked.SlavePath());

    EXPECT_EQ(
        run.Run(VariantLeHe(),
                {"--list-ports", "--port", opened.SlavePath(), "--port", locked.SlavePath()}, ""),
        kExitAllUpdated);
    for (const std::string& port : {std::string("COM2"), opened.SlavePath()}) {
        EXPECT_NE(TableRow(run.Out(), port)
                      .find("em uso por \\x1b]0;PWN\\x07 (PID " + std::to_string(pid) + ")"),
                  std::string::npos)
            << port << "\n"
            << run.Out();
    }
    for (const std::string& port : {std::string("COM3"), locked.SlavePath()}) {
        EXPECT_NE(TableRow(run.Out(), port)
                      .find("em uso por minicom (PID " + std::to_string(locker->Pid()) + ")"),
                  std::string::npos)
            << port << "\n"
            << run.Out();
    }
    EXPECT_EQ(run.Out().find('\x1b'), std::string::npos) << run.Out();
}

// A device path given on the command line is bound when it starts, as a COM name is: a link
// led elsewhere afterwards (another adapter took the by-id name) still opens the first device.
TEST(CommandLine, ADevicePathKeepsTheDeviceItLedToAtStart)
{
    testing::PortsDirectory machine;
    testing::PtyPair first;
    testing::PtyPair second;
    const std::filesystem::path link = machine.Root() / "by-id-adapter";
    std::filesystem::create_symlink(first.SlavePath(), link);
    ports::ComMap map(machine.Environment());
    ports::PortOpener opener(map, machine.Environment(), {*ports::ReadPortName(link.string())});
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);

    auto device = opener.Open(link.string());
    ASSERT_NE(device, nullptr);
    const std::vector<std::uint8_t> probe{0x1B, 0xC3};
    EXPECT_TRUE(device->Write(probe.data(), probe.size()));
    EXPECT_EQ(first.Receive(probe.size(), 2000), probe);
    EXPECT_EQ(second.Receive(1, 100), std::vector<std::uint8_t>{});
    EXPECT_EQ(opener.Open("/dev/never-named"), nullptr) << "only names bound at start open";
}

// Two printers without --yes: every question is asked, one printer at a time, before either
// enters its loader; the printer whose update is declined lets the other go on.
TEST(CommandLine, AsksEveryPrinterBeforeAnyLoaderEntry)
{
    CommandLineRun run(std::vector<Printer>(2));
    ASSERT_TRUE(run.Started());
    const std::string second = run.Url(1);
    // Whichever printer is asked first declines; the other is confirmed.
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--port", second}, "n\ns\n"),
              kExitSomeNotUpdated);

    const std::string out = run.Out();
    const std::size_t firstQuestion = out.find("Confirma atualização?");
    const std::size_t secondQuestion = out.find("Confirma atualização?", firstQuestion + 1);
    const std::size_t loader = out.find("Aguarde...");
    ASSERT_NE(secondQuestion, std::string::npos) << out;
    ASSERT_NE(loader, std::string::npos) << out;
    EXPECT_LT(secondQuestion, loader) << out;

    const std::string declinedPort =
        out.substr(out.rfind('[', firstQuestion) + 1, out.find(']', out.rfind('[', firstQuestion)) -
                                                          out.rfind('[', firstQuestion) - 1);
    const std::size_t declined = declinedPort == "COM1" ? 0 : 1;
    EXPECT_NE(TableRow(out, declinedPort).find("não confirmada"), std::string::npos) << out;
    EXPECT_FALSE(run.StoppedPrinter(declined).LoaderEverEntered());
    EXPECT_TRUE(run.StoppedPrinter(1 - declined).LoaderEverEntered());
    EXPECT_EQ(run.StoppedPrinter(1 - declined).Image().size(), 3U * 1020U);
}

// A login manager that hands out a lock it can see being held and let go.
class CountingLoginManager final : public host::LoginManager {
public:
    std::unique_ptr<host::InhibitLock> InhibitSleep(const std::string& /*who*/,
                                                    const std::string& /*why*/) override
    {
        ++taken;
        return std::make_unique<host::InhibitLock>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    std::atomic<int> taken{0};
};

// Runs `onLoaderEntry` when the update asks to keep the host awake: at its loader entry.
class LoaderEntryHook final : public host::LoginManager {
public:
    explicit LoaderEntryHook(std::function<void()> onLoaderEntry)
        : onLoaderEntry_(std::move(onLoaderEntry))
    {
    }
    std::unique_ptr<host::InhibitLock> InhibitSleep(const std::string& /*who*/,
                                                    const std::string& /*why*/) override
    {
        onLoaderEntry_();
        return nullptr;
    }

private:
    std::function<void()> onLoaderEntry_;
};

// With --yes nobody answers, so no printer waits for another on its way to its loader: each
// one's presence check and interface query, 2 x (700 + 150) ms with every answer 700 ms late,
// run side by side. One printer at a time, the third would enter its loader 3.4 s after the
// first, and a fleet would add up such seconds before any transfer started.
TEST(CommandLine, WithYesNoPrinterWaitsForAnotherOnItsWayToTheLoader)
{
    constexpr sim::Millis kLateAnswers = 700;
    constexpr platform::Millis kOnePrintersExchanges = 2 * (kLateAnswers + 150);
    CommandLineRun run(std::vector<Printer>(3, Printer{.replyDelayMs = kLateAnswers}));
    ASSERT_TRUE(run.Started());
    platform::SystemClock clock;
    std::mutex lock;
    std::vector<platform::Millis> entries;
    LoaderEntryHook hook([&] {
        const std::lock_guard<std::mutex> guard(lock);
        entries.push_back(clock.TickCount());
    });
    run.loginManager = &hook;
    EXPECT_EQ(run.Run(VariantLeHe(),
                      {"--port", "COM1", "--port", run.Url(1), "--port", run.Url(2), "--yes"}, ""),
              kExitAllUpdated)
        << run.Out();

    ASSERT_EQ(entries.size(), 3U) << run.Out();
    const auto [first, last] = std::minmax_element(entries.begin(), entries.end());
    EXPECT_LT(platform::Elapsed(*first, *last), kOnePrintersExchanges) << run.Out();
}

// COM1 is bound when the command line starts: its entry led elsewhere once the printer is in its
// loader (another adapter took the link), and the image still goes to that printer.
TEST(CommandLine, TheReopenAfterTheLoaderEntryReachesThePrinterInItsLoader)
{
    CommandLineRun run(std::vector<Printer>(2));
    ASSERT_TRUE(run.Started());
    const std::string elsewhere = run.Url(1);
    LoaderEntryHook hook([&] { run.Ports().PinNetwork("com1", elsewhere); });
    run.loginManager = &hook;
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--yes"}, ""), kExitAllUpdated)
        << run.Out();
    EXPECT_EQ(run.StoppedPrinter(0).Image().size(), 3U * 1020U);
    EXPECT_FALSE(run.StoppedPrinter(1).LoaderEverEntered());
    EXPECT_TRUE(run.StoppedPrinter(1).Image().empty());
}

// The battery gate comes before any printer is touched; --force passes it.
TEST(CommandLine, ALowBatteryStopsTheUpdateUnlessForced)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    run.lowBattery = [] { return host::LowBattery::Yes; };
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--yes"}, ""), kExitSomeNotUpdated);
    EXPECT_NE(run.Err().find("bateria"), std::string::npos) << run.Err();
    EXPECT_EQ(run.Out().find("Confirma"), std::string::npos) << run.Out();

    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--force"}, "n\n"), kExitSomeNotUpdated);
    EXPECT_NE(run.Out().find("Confirma atualização?"), std::string::npos) << run.Out();
    EXPECT_FALSE(run.StoppedPrinter(0).LoaderEverEntered());
}

// Each attempt leaves one line in the file --log names, and the host is held awake for the
// loader's time only, at its true length.
TEST(CommandLine, RecordsTheAttemptInTheChosenFileAndHoldsTheHostThroughTheLoader)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    run.truePauses = true;
    testing::TempDir dir;
    const std::filesystem::path chosen = dir.Path() / "chosen.jsonl";
    run.recordFile = dir.Path() / "default.jsonl";
    CountingLoginManager login;
    run.loginManager = &login;
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--yes", "--log", chosen.string()}, ""),
              kExitAllUpdated)
        << run.Out();

    EXPECT_FALSE(std::filesystem::exists(*run.recordFile));
    std::ifstream file(chosen);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1U);
    for (const std::string& field : std::vector<std::string>{
             "\"program\":\"brenvo-test\"", "\"port\":\"COM1\"",
             "\"device\":\"" + run.Url(0) + "\"", std::string("\"model\":\"10078\""),
             std::string("\"version_before\":\"01.20.00\""), std::string("\"blocks\":3"),
             std::string("\"outcome\":\"success\""), std::string("\"version_read_back\":null")}) {
        EXPECT_NE(lines[0].find(field), std::string::npos) << field << "\n" << lines[0];
    }
    EXPECT_EQ(login.taken.load(), 1);
}

// A quick technician switches the printer off and on within two seconds of the prompt, while
// the watcher is still in its first sighting and does not look at the line: the printer that
// comes back with the target version is verified all the same, and the record holds what it
// read back.
TEST(CommandLine, VerifiesAPrinterSwitchedOffAndOnWhileTheWatcherLookedAway)
{
    sim::FaultScript faults;
    faults.powerCycleAfterUpdate = 1000;
    CommandLineRun run(std::vector<Printer>{{.updatedVersion = "01.21.04", .faults = faults}});
    ASSERT_TRUE(run.Started());
    testing::TempDir dir;
    run.recordFile = dir.Path() / "updates.jsonl";
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--yes", "--verify=20"}, ""),
              kExitAllUpdated)
        << run.Out();

    EXPECT_NE(run.Out().find("verificada: versão 01.21.04, alvo 01.21.04"), std::string::npos)
        << run.Out();
    EXPECT_NE(TableRow(run.Out(), "COM1").find("atualizada, verificada 01.21.04"),
              std::string::npos)
        << run.Out();
    std::ifstream file(*run.recordFile);
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    for (const char* field :
         {"\"outcome\":\"success\"", "\"version_read_back\":\"01.21.04\"", "\"verified\":true"}) {
        EXPECT_NE(line.find(field), std::string::npos) << field << "\n" << line;
    }
}

// Switched off 0.8 s after the port opened again and on 2 s later, while the watcher looked away
// in its first sighting, a printer that comes back with the version it had was seen going off:
// the wait takes its answer at once, and says only what it saw.
TEST(CommandLine, APowerCycleInTheReturnsFirstSecondsIsSeen)
{
    sim::FaultScript faults;
    faults.powerCycleAfterUpdate = 800;
    CommandLineRun run(std::vector<Printer>{{.faults = faults}});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--yes", "--verify=20"}, ""),
              kExitSomeNotUpdated)
        << run.Out();

    const std::string out = run.Out();
    EXPECT_NE(out.find("não verificada: versão 01.20.00, alvo 01.21.04\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("não se viu a impressora desligar"), std::string::npos) << out;
}

// Each line of `text`, which must be one JSON object: a failure names the line that is not.
std::vector<QJsonObject> Objects(const std::string& text)
{
    std::vector<QJsonObject> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(document.isObject()) << line;
        objects.push_back(document.object());
    }
    return objects;
}

// The lines of a record file, each without the padding that keeps room for its completion.
std::vector<std::string> TrimmedLines(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    return lines;
}

// An LP printer reports nine characters; the program verifies by the first eight, as its version
// gates compare, and the record says so in the one field that answers whether it did, so that no
// reader has to compare versions of two lengths.
TEST(CommandLine, VerifiedIsTheProgramsOwnAnswerForNineCharacterVersions)
{
    struct Case {
        std::string readBack;
        bool verified;
        int exit;
    };
    for (const Case& c : {Case{"02.52.00A", true, kExitAllUpdated},
                          Case{"02.51.00A", false, kExitSomeNotUpdated}}) {
        SCOPED_TRACE(c.readBack);
        sim::FaultScript faults;
        faults.powerCycleAfterUpdate = 1000;
        CommandLineRun run(std::vector<Printer>{{.model = "10073",
                                                 .version = "02.51.00A",
                                                 .updatedVersion = c.readBack,
                                                 .faults = faults}});
        ASSERT_TRUE(run.Started());
        testing::TempDir dir;
        run.recordFile = dir.Path() / "updates.jsonl";
        EXPECT_EQ(run.Run(VariantLp(), {"--port", "COM1", "--yes", "--verify=20", "--json"}, ""),
                  c.exit)
            << run.Err();
        const std::vector<QJsonObject> objects = Objects(run.Out());
        ASSERT_EQ(objects.size(), 1U) << run.Out();
        EXPECT_EQ(objects[0]["version_read_back"].toString().toStdString(), c.readBack);
        EXPECT_EQ(objects[0]["verified"], QJsonValue(c.verified)) << run.Out();
        EXPECT_EQ(TrimmedLines(*run.recordFile).at(0), run.Out().substr(0, run.Out().find('\n')));
    }
}

// With --json the output holds one object per printer, in the order of the ports and nothing
// else: a printer's object is its line of the record to the byte, a verified update's included,
// and a printer that never came to an attempt has the same keys, null where nothing is known.
TEST(CommandLineJson, AnObjectPerPrinterThatIsItsLineOfTheRecord)
{
    sim::FaultScript cycled;
    cycled.powerCycleAfterUpdate = 1000;
    // Above the target, so left alone. (What outside text may hold, the object escapes; the
    // version is taken only in the form of a version.)
    CommandLineRun run(std::vector<Printer>{{.updatedVersion = "01.21.04", .faults = cycled},
                                            {.version = "99.00.00"}});
    ASSERT_TRUE(run.Started());
    testing::TempDir dir;
    run.recordFile = dir.Path() / "updates.jsonl";
    // Nothing listens there: the connection is refused at once.
    const std::string closed = "rfc2217://127.0.0.1:1";
    const std::vector<std::string> ports{"COM1", run.Url(1), closed};
    EXPECT_EQ(run.Run(VariantLeHe(),
                      {"--port", ports[0], "--port", ports[1], "--port", ports[2], "--yes",
                       "--verify=20", "--json"},
                      ""),
              kExitSomeNotUpdated)
        << run.Err();

    const std::vector<QJsonObject> objects = Objects(run.Out());
    ASSERT_EQ(objects.size(), ports.size()) << run.Out();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(objects[i]["port"].toString().toStdString(), ports[i]);
    }
    // What a person reads went to the error output.
    EXPECT_NE(TableRow(run.Err(), "COM1").find("atualizada, verificada"), std::string::npos)
        << run.Err();
    EXPECT_NE(run.Err().find("Confirma atualização?\n[S/n] s (--yes)"), std::string::npos);

    const std::vector<std::string> record = TrimmedLines(*run.recordFile);
    std::istringstream out(run.Out());
    std::vector<std::string> printed;
    for (std::string line; std::getline(out, line);) {
        printed.push_back(line);
    }
    ASSERT_EQ(record.size(), 2U) << "the port that did not open made no attempt";
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(std::find(record.begin(), record.end(), printed[i]), record.end()) << printed[i];
    }

    EXPECT_EQ(objects[0]["outcome"].toString(), "success");
    EXPECT_EQ(objects[0]["version_read_back"].toString(), "01.21.04");
    EXPECT_EQ(objects[0]["verified"], QJsonValue(true));
    EXPECT_EQ(objects[0]["blocks"].toInt(), 3);
    EXPECT_EQ(objects[1]["outcome"].toString(), "up to date");
    EXPECT_EQ(objects[1]["version_before"].toString().toStdString(), "99.00.00");
    EXPECT_TRUE(objects[1]["verified"].isNull()) << "nothing was sent, so nothing verified";
    EXPECT_TRUE(objects[1]["image"].isNull());
    EXPECT_TRUE(objects[1]["speed"].isNull());

    const QJsonObject& notOpened = objects[2];
    EXPECT_EQ(notOpened.keys(), objects[0].keys());
    EXPECT_EQ(notOpened["outcome"].toString(), "port not opened");
    EXPECT_EQ(notOpened["device"].toString().toStdString(), closed);
    EXPECT_EQ(notOpened["program"].toString(), "brenvo-test");
    for (const char* unknown : {"model", "version_before", "conversion", "image", "speed", "error",
                                "version_read_back", "verified"}) {
        EXPECT_TRUE(notOpened[unknown].isNull()) << unknown;
    }
}

// Behind a network serial server whose line cannot go as fast as the loader will listen, the
// printer never leaves its firmware: the update is refused before the loader entry, said and
// recorded as such, with no image and no speed, and the line is back at the speed the printer
// answers at.
TEST(CommandLineJson, APortThatDoesNotTakeTheTransferSpeedKeepsThePrinterInItsFirmware)
{
    CommandLineRun run(std::vector<Printer>{{.maxSpeed = 9600}});
    ASSERT_TRUE(run.Started());
    testing::TempDir dir;
    run.recordFile = dir.Path() / "updates.jsonl";
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--yes", "--json"}, ""),
              kExitSomeNotUpdated)
        << run.Err();

    EXPECT_NE(run.Err().find("Erro: A porta COM1 não aceita 57600 bit/s."), std::string::npos)
        << run.Err();
    EXPECT_NE(TableRow(run.Err(), "COM1").find("recusada"), std::string::npos) << run.Err();
    const std::vector<QJsonObject> objects = Objects(run.Out());
    ASSERT_EQ(objects.size(), 1U) << run.Out();
    EXPECT_EQ(objects[0]["outcome"].toString(), "refused");
    EXPECT_TRUE(objects[0]["speed"].isNull());
    EXPECT_TRUE(objects[0]["image"].isNull());
    const std::vector<std::string> record = TrimmedLines(*run.recordFile);
    ASSERT_EQ(record.size(), 1U);
    EXPECT_EQ(record[0], run.Out().substr(0, run.Out().find('\n')));

    sim::PrinterModel& printer = run.StoppedPrinter(0);
    EXPECT_FALSE(printer.LoaderEverEntered());
    EXPECT_EQ(printer.LineSpeed(), 9600U);
}

// Nothing starts on a low battery, and each printer named still gets its object saying why.
TEST(CommandLineJson, ALowBatteryGivesEachPrinterItsObject)
{
    CommandLineRun run(std::vector<Printer>(2));
    ASSERT_TRUE(run.Started());
    run.lowBattery = [] { return host::LowBattery::Yes; };
    EXPECT_EQ(
        run.Run(VariantLeHe(), {"--port", "COM1", "--port", run.Url(1), "--yes", "--json"}, ""),
        kExitSomeNotUpdated);
    const std::vector<QJsonObject> objects = Objects(run.Out());
    ASSERT_EQ(objects.size(), 2U) << run.Out();
    EXPECT_EQ(objects[0]["port"].toString(), "COM1");
    EXPECT_EQ(objects[1]["port"].toString().toStdString(), run.Url(1));
    for (const QJsonObject& object : objects) {
        EXPECT_EQ(object["outcome"].toString(), "low battery");
        EXPECT_TRUE(object["model"].isNull());
    }
    EXPECT_NE(run.Err().find("bateria"), std::string::npos) << run.Err();
}

// --list-ports --json: one object per name, COM1 to COM8 and then the ports given, each with
// the same keys, saying whether it is free, who holds it and who answers there.
TEST(CommandLineJson, ListsEachPortAsAnObject)
{
    CommandLineRun run(std::vector<Printer>{{.model = "10071"}, {}});
    ASSERT_TRUE(run.Started());
    run.Ports().PinDevice("com2", (run.Ports().Dev() / "ttyUSB7").string());
    testing::PtyPair opened;
    const auto holder = testing::HoldDeviceOpen(opened.SlavePath(), "\x1b]0;PWN\a");
    ASSERT_NE(holder, nullptr);
    run.Ports().PinDevice("com3", opened.SlavePath());
    const std::string given = run.Url(1);

    EXPECT_EQ(
        run.Run(VariantLeHe(), {"--list-ports", "--json", "--speed", "9600", "--port", given}, ""),
        kExitAllUpdated);
    const std::vector<QJsonObject> objects = Objects(run.Out());
    ASSERT_EQ(objects.size(), 4U) << run.Out();
    const QStringList keys{"cause", "device", "holder", "model", "port", "state", "version"};
    for (const QJsonObject& object : objects) {
        EXPECT_EQ(object.keys(), keys);
    }

    EXPECT_EQ(objects[0]["port"].toString(), "COM1");
    EXPECT_EQ(objects[0]["device"].toString().toStdString(), run.Url(0));
    EXPECT_EQ(objects[0]["state"].toString(), "livre");
    EXPECT_TRUE(objects[0]["cause"].isNull());
    EXPECT_TRUE(objects[0]["holder"].isNull());
    EXPECT_EQ(objects[0]["model"].toString(), "10071");
    EXPECT_EQ(objects[0]["version"].toString(), "01.20.00");

    EXPECT_EQ(objects[1]["port"].toString(), "COM2");
    EXPECT_EQ(objects[1]["state"].toString(), "indisponível");
    EXPECT_TRUE(objects[1]["model"].isNull());

    EXPECT_EQ(objects[2]["port"].toString(), "COM3");
    EXPECT_EQ(objects[2]["state"].toString(), "em uso");
    EXPECT_EQ(objects[2]["holder"].toObject()["pid"].toInteger(), holder->Pid());
    // The holder's name, escape sequence and all, is a JSON string like any other.
    EXPECT_TRUE(objects[2]["holder"].toObject()["program"].toString().contains("]0;PWN"));
    EXPECT_TRUE(objects[2]["cause"].toString().startsWith("em uso por"));

    EXPECT_EQ(objects[3]["port"].toString().toStdString(), given);
    EXPECT_EQ(objects[3]["state"].toString(), "livre");
    EXPECT_EQ(objects[3]["model"].toString(), "10078");
}

// A keyboard on which the run is asked to end while a question waits, from a thread of its own
// as a signal is: the question then finds the input closed, as the program's keyboard does.
class EndWhileAsked final : public std::streambuf {
public:
    EndWhileAsked(EndRequest& end, int signal) : end_(end), signal_(signal) {}

protected:
    int_type underflow() override
    {
        if (!signalled_.joinable()) {
            signalled_ = std::jthread([this] { end_.Request(signal_); });
            // The request is in force before its listeners are told, one of which closes the
            // keyboard: the closed input is read only once it is.
            while (!end_.Requested()) {
                std::this_thread::yield();
            }
        }
        return traits_type::eof();
    }

private:
    EndRequest& end_;
    int signal_;
    std::jthread signalled_;
};

struct HeldEndCase {
    const char* name;
    std::vector<std::string> options;  // besides --port COM1 --yes
    int status;
    std::string result;   // in the closing table
    std::string outcome;  // in the record
    // The record's verification, as written: null only without --verify.
    std::string readBack;
    std::string verified;
};

void PrintTo(const HeldEndCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineEndInTheLoader : public ::testing::TestWithParam<HeldEndCase> {};

// Asked to end (twice) as the printer enters its loader, the run sends the whole image all the
// same, says once why it goes on and for about how long, and then ends: a --verify wait is cut
// short and says so. The status is the printer's, not the signal's.
TEST_P(CommandLineEndInTheLoader, SendsTheWholeImageFirst)
{
    const HeldEndCase& row = GetParam();
    CommandLineRun run(std::vector<Printer>{{.updatedVersion = "01.21.04"}});
    ASSERT_TRUE(run.Started());
    testing::TempDir dir;
    run.recordFile = dir.Path() / "updates.jsonl";
    EndRequest end;
    run.end = &end;
    LoaderEntryHook hook([&end] {
        end.Request(SIGTERM);
        end.Request(SIGINT);
    });
    run.loginManager = &hook;
    std::vector<std::string> args{"--port", "COM1", "--yes"};
    args.insert(args.end(), row.options.begin(), row.options.end());

    EXPECT_EQ(run.Run(VariantLeHe(), args, ""), row.status) << run.Out();

    const std::string out = run.Out();
    EXPECT_EQ(out.find("Recebido: "), out.rfind("Recebido: ")) << out;
    EXPECT_NE(out.find("Recebido: pedido de término (SIGTERM).\nA atualização em andamento não "
                       "pode ser interrompida: a impressora ficaria sem firmware.\nFaltam cerca "
                       "de 0:"),
              std::string::npos)
        << out;
    EXPECT_NE(TableRow(out, "COM1").find(row.result), std::string::npos) << out;
    EXPECT_EQ(run.StoppedPrinter(0).Image().size(), 3U * 1020U);
    const std::vector<std::string> lines = TrimmedLines(*run.recordFile);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("\"outcome\":\"" + row.outcome + "\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"version_read_back\":" + row.readBack + ","), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\"verified\":" + row.verified), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    HeldThroughTheTransfer, CommandLineEndInTheLoader,
    ::testing::Values(
        HeldEndCase{"Updated", {}, kExitAllUpdated, "atualizada", "success", "null", "null"},
        // Nobody will switch the printer off and on for a program on its way out: its
        // five-minute wait would only keep it. Its record says not verified, as of a printer that
        // did not come back.
        HeldEndCase{"VerifyCutShort",
                    {"--verify=300"},
                    kExitSomeNotUpdated,
                    "não verificada (interrompida)",
                    "success",
                    "\"\"",
                    "false"}),
    [](const auto& row) { return std::string(row.param.name); });

// The terminal's stop (Ctrl-Z) as the printer enters its loader is held, with the terminal's
// other stops, and told once with how long the update still needs; the printer gets its whole
// image. With no printer in its loader, before and after, the stop is carried out.
TEST(CommandLineStop, IsHeldWhileAPrinterSitsInItsLoaderAndCarriedOutOtherwise)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    platform::TerminalStops stops;
    EndRequest end(&stops);
    run.end = &end;
    int stopped = 0;
    const auto stop = [&stopped] { ++stopped; };
    end.Suspend(SIGTSTP, stop);
    EXPECT_EQ(stopped, 1);
    bool heldInTheLoader = false;
    LoaderEntryHook hook([&] {
        end.Suspend(SIGTSTP, stop);
        end.Suspend(SIGTSTP, stop);
        struct sigaction background {};
        ::sigaction(SIGTTOU, nullptr, &background);
        heldInTheLoader = stops.Held() && background.sa_handler == SIG_IGN;
    });
    run.loginManager = &hook;

    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--yes"}, ""), kExitAllUpdated)
        << run.Out();

    EXPECT_EQ(stopped, 1) << "no stop while the printer sat in its loader";
    EXPECT_TRUE(heldInTheLoader);
    const std::string out = run.Out();
    EXPECT_EQ(out.find("Recebido: "), out.rfind("Recebido: ")) << out;
    EXPECT_NE(out.find("Recebido: suspensão (Ctrl-Z).\nA atualização em andamento não pode ser "
                       "suspensa: a impressora ficaria sem firmware.\nFaltam cerca de 0:"),
              std::string::npos)
        << out;
    EXPECT_EQ(run.StoppedPrinter(0).Image().size(), 3U * 1020U);
    EXPECT_FALSE(stops.Held());
    struct sigaction background {};
    ::sigaction(SIGTTOU, nullptr, &background);
    EXPECT_NE(background.sa_handler, SIG_IGN) << "put back as it was";
    end.Suspend(SIGTSTP, stop);
    EXPECT_EQ(stopped, 2);
}

// Asked to end at a question, before any loader entry: nothing more is asked, the printer
// stays out of its loader, the attempt's line is completed, and the run ends as the signal
// would have ended it.
TEST(CommandLineEnd, AtAQuestionEndsTheRunAtOnce)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    testing::TempDir dir;
    run.recordFile = dir.Path() / "updates.jsonl";
    EndRequest end;
    run.end = &end;
    EndWhileAsked keyboard(end, SIGINT);
    run.input = &keyboard;

    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1"}, ""), SignalExitStatus(SIGINT))
        << run.Out();

    const std::string out = run.Out();
    EXPECT_NE(out.find("Recebido: interrupção (Ctrl-C).\nNenhuma impressora está no "
                       "carregador: o programa termina."),
              std::string::npos)
        << out;
    EXPECT_NE(TableRow(out, "COM1").find("interrompida"), std::string::npos) << out;
    EXPECT_FALSE(run.StoppedPrinter(0).LoaderEverEntered());
    const std::vector<std::string> lines = TrimmedLines(*run.recordFile);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("\"outcome\":\"interrupted\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("\"duration_s\":null"), std::string::npos) << lines[0];
}

// One printer in its loader, another still waiting to be switched on: the end keeps the second
// out of its loader at once, not after its 30 s, while the first gets its whole image.
TEST(CommandLineEnd, KeepsEveryPrinterNotYetInItsLoaderOutOfIt)
{
    CommandLineRun run(std::vector<Printer>{{}, {.poweredAtStart = false}});
    ASSERT_TRUE(run.Started());
    EndRequest end;
    run.end = &end;
    LoaderEntryHook hook([&end] { end.Request(SIGHUP); });
    run.loginManager = &hook;

    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--port", run.Url(1), "--yes"}, ""),
              kExitSomeNotUpdated)
        << run.Out();

    const std::string out = run.Out();
    EXPECT_NE(TableRow(out, "COM1").find("atualizada"), std::string::npos) << out;
    EXPECT_NE(TableRow(out, run.Url(1)).find("interrompida"), std::string::npos) << out;
    EXPECT_EQ(run.StoppedPrinter(0).Image().size(), 3U * 1020U);
    EXPECT_FALSE(run.StoppedPrinter(1).LoaderEverEntered());
}

// A dry run weighs each printer as the run with the same options would, asks nothing, sends
// nothing that changes a printer and records nothing; its object says what would happen.
struct DryRunCase {
    const char* name;
    const VariantConfig& (*variant)();
    Printer printer;
    std::vector<std::string> options;  // besides --port COM1 --dry-run --json
    std::string plan;
    std::optional<std::string> reason;  // in part
    std::optional<int> image;           // and the speed, when the plan is an update
    std::optional<int> speed;
    int status;
};

void PrintTo(const DryRunCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineDryRun : public ::testing::TestWithParam<DryRunCase> {};

TEST_P(CommandLineDryRun, SaysWhatTheRunWouldDoAndChangesNothing)
{
    const DryRunCase& row = GetParam();
    CommandLineRun run(std::vector<Printer>{row.printer});
    ASSERT_TRUE(run.Started());
    testing::TempDir dir;
    run.recordFile = dir.Path() / "updates.jsonl";
    CountingLoginManager host;
    run.loginManager = &host;
    std::vector<std::string> args{"--port", "COM1", "--dry-run", "--json"};
    args.insert(args.end(), row.options.begin(), row.options.end());

    // A technician is there to answer, as at a terminal; the dry run reads nothing of it.
    EXPECT_EQ(run.Run(row.variant(), args, "\n", 5000), row.status) << run.Err();

    const std::vector<QJsonObject> objects = Objects(run.Out());
    ASSERT_EQ(objects.size(), 1U) << run.Out();
    const QJsonObject& object = objects[0];
    EXPECT_EQ(object["dry_run"], QJsonValue(true));
    EXPECT_TRUE(object["outcome"].isNull());
    EXPECT_EQ(object["port"].toString(), "COM1");
    EXPECT_EQ(object["program"].toString(), "brenvo-test");
    EXPECT_EQ(object["plan"].toString().toStdString(), row.plan);
    const bool update = row.plan == "update";
    EXPECT_EQ(object["would_change"], QJsonValue(update));
    if (update) {
        EXPECT_EQ(
            object["version_after"].toString().toStdString(),
            std::string(row.variant().targetVersion.begin(), row.variant().targetVersion.end()));
        EXPECT_EQ(object["image"].toInt(-1), row.image);
        EXPECT_EQ(object["speed"].toInt(-1), row.speed);
    } else {
        for (const char* unknown : {"version_after", "image", "speed"}) {
            EXPECT_TRUE(object[unknown].isNull()) << unknown;
        }
    }
    if (row.reason) {
        EXPECT_NE(object["reason"].toString().toStdString().find(*row.reason), std::string::npos)
            << object["reason"].toString().toStdString();
    } else {
        EXPECT_TRUE(object["reason"].isNull());
    }
    if (row.plan != "no printer") {
        EXPECT_EQ(object["model"].toString().toStdString(), row.printer.model);
    }
    // The table says it too, with the answers assumed for the questions.
    EXPECT_NE(run.Err().find("Plano"), std::string::npos) << run.Err();
    EXPECT_NE(run.Err().find("Simulação (--dry-run)"), std::string::npos) << run.Err();
    EXPECT_EQ(run.Err().find("entrada fechada"), std::string::npos) << run.Err();

    EXPECT_FALSE(std::filesystem::exists(*run.recordFile));
    EXPECT_EQ(host.taken, 0);
    EXPECT_FALSE(run.StoppedPrinter(0).LoaderEverEntered());
}

INSTANTIATE_TEST_SUITE_P(
    Plans, CommandLineDryRun,
    ::testing::Values(
        // Without --yes the confirmation is taken as Yes, its default, and the run says so.
        DryRunCase{
            "BehindWithoutYes", VariantLeHe, {}, {}, "update", {}, 0, 57600, kExitAllUpdated},
        DryRunCase{"SecondImage",
                   VariantLeHe,
                   {.model = "10079"},
                   {"--yes"},
                   "update",
                   {},
                   1,
                   57600,
                   kExitAllUpdated},
        DryRunCase{"CurrentIsLeftAlone",
                   VariantLeHe,
                   {.version = "01.21.04"},
                   {"--yes"},
                   "up to date",
                   {},
                   {},
                   {},
                   kExitAllUpdated},
        DryRunCase{"ReinstallReflashes",
                   VariantLeHe,
                   {.version = "01.21.04"},
                   {"--reinstall"},
                   "update",
                   {},
                   0,
                   57600,
                   kExitAllUpdated},
        DryRunCase{"OldModelNeedsConvert",
                   VariantLeHe,
                   {.model = "10070"},
                   {"--yes"},
                   "needs convert",
                   "--convert",
                   {},
                   {},
                   kExitSomeNotUpdated},
        DryRunCase{"ConvertConverts",
                   VariantLeHe,
                   {.model = "10071"},
                   {"--convert"},
                   "update",
                   {},
                   1,
                   57600,
                   kExitAllUpdated},
        DryRunCase{"BelowTheMinimumIsRefused",
                   VariantEthE,
                   {.model = "10077", .version = "02.09.99"},
                   {"--yes"},
                   "refused",
                   "Somente para impressora V.02.10.00 ou superior",
                   {},
                   {},
                   kExitSomeNotUpdated},
        // The interface query runs in a plan too: it decides both the refusal and the speed.
        DryRunCase{"OldLpOnAnotherInterfaceIsRefused",
                   VariantLp,
                   {.model = "10073", .version = "02.00.05", .interfaceByte = '2'},
                   {"--yes"},
                   "refused",
                   "só podem ser atualizadas pela porta serial",
                   {},
                   {},
                   kExitSomeNotUpdated},
        DryRunCase{"LpOnAnotherInterfaceAtTheFastSpeed",
                   VariantLp,
                   {.model = "10073", .version = "02.00.06", .interfaceByte = '2'},
                   {"--yes"},
                   "update",
                   {},
                   0,
                   115200,
                   kExitAllUpdated},
        DryRunCase{"AnotherProgramsModel",
                   VariantLeHe,
                   {.model = "10073"},
                   {"--yes"},
                   "not recognised",
                   "10073",
                   {},
                   {},
                   kExitSomeNotUpdated},
        DryRunCase{"NoPrinter",
                   VariantLeHe,
                   {.poweredAtStart = false},
                   {"--yes"},
                   "no printer",
                   "sem sinal CTS",
                   {},
                   {},
                   kExitSomeNotUpdated},
        // The port is asked for the transfer speed as the run asks it, and refuses it.
        DryRunCase{"PortSlowerThanTheTransferSpeed",
                   VariantLeHe,
                   {.maxSpeed = 19200},
                   {"--yes"},
                   "refused",
                   "A porta COM1 não aceita 57600 bit/s.",
                   {},
                   {},
                   kExitSomeNotUpdated}),
    [](const auto& row) { return std::string(row.param.name); });

// On closed input (a script, </dev/null) a plan is what the real run with the same options and
// the same input then does: without --yes nobody is there to confirm and nothing starts, whatever
// was asked first; with --yes, or for a printer left alone, it is as on a terminal.
struct ClosedInputCase {
    const char* name;
    Printer printer;
    std::vector<std::string> options;  // besides --port COM1 --json
    std::string plan;
    std::string reason;   // in part; empty: null
    std::string shown;    // in the closing table's Plano column, in part
    int status;           // of the plan and of the real run alike
    std::string outcome;  // the real run's
};

void PrintTo(const ClosedInputCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineDryRunOnClosedInput : public ::testing::TestWithParam<ClosedInputCase> {};

TEST_P(CommandLineDryRunOnClosedInput, PlansWhatTheRealRunThenDoes)
{
    const ClosedInputCase& row = GetParam();
    std::vector<std::string> args{"--port", "COM1", "--json"};
    args.insert(args.end(), row.options.begin(), row.options.end());

    CommandLineRun dry(std::vector<Printer>{row.printer});
    ASSERT_TRUE(dry.Started());
    std::vector<std::string> planned = args;
    planned.emplace_back("--dry-run");
    EXPECT_EQ(dry.Run(VariantLeHe(), planned, "", 5000), row.status) << dry.Err();
    const std::vector<QJsonObject> plans = Objects(dry.Out());
    ASSERT_EQ(plans.size(), 1U) << dry.Out();
    EXPECT_EQ(plans[0]["plan"].toString().toStdString(), row.plan);
    EXPECT_EQ(plans[0]["would_change"], QJsonValue(row.plan == "update"));
    if (row.reason.empty()) {
        EXPECT_TRUE(plans[0]["reason"].isNull()) << plans[0]["reason"].toString().toStdString();
    } else {
        EXPECT_NE(plans[0]["reason"].toString().toStdString().find(row.reason), std::string::npos)
            << plans[0]["reason"].toString().toStdString();
    }
    EXPECT_NE(TableRow(dry.Err(), "COM1").find(row.shown), std::string::npos) << dry.Err();
    EXPECT_FALSE(dry.StoppedPrinter(0).LoaderEverEntered());

    CommandLineRun real(std::vector<Printer>{row.printer});
    ASSERT_TRUE(real.Started());
    EXPECT_EQ(real.Run(VariantLeHe(), args, ""), row.status) << real.Err();
    const std::vector<QJsonObject> outcomes = Objects(real.Out());
    ASSERT_EQ(outcomes.size(), 1U) << real.Out();
    EXPECT_EQ(outcomes[0]["outcome"].toString().toStdString(), row.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, CommandLineDryRunOnClosedInput,
    ::testing::Values(ClosedInputCase{"NobodyConfirms",
                                      {},
                                      {},
                                      "not started",
                                      "ninguém para confirmar",
                                      "não seria iniciada: ninguém para confirmar",
                                      kExitSomeNotUpdated,
                                      "cancelled"},
                      ClosedInputCase{"NobodyConfirmsAConversion",
                                      {.model = "10071"},
                                      {"--convert"},
                                      "not started",
                                      "ninguém para confirmar",
                                      "não seria iniciada",
                                      kExitSomeNotUpdated,
                                      "cancelled"},
                      ClosedInputCase{"YesConfirms",
                                      {},
                                      {"--yes"},
                                      "update",
                                      "",
                                      "seria atualizada para 01.21.04",
                                      kExitAllUpdated,
                                      "success"},
                      ClosedInputCase{"CurrentIsLeftAlone",
                                      {.version = "01.21.04"},
                                      {},
                                      "up to date",
                                      "",
                                      "já atualizada",
                                      kExitAllUpdated,
                                      "up to date"}),
    [](const auto& row) { return std::string(row.param.name); });

// The objects keep the order of the ports, a port that does not open says why, and a low
// battery plans nothing but says so for each port.
TEST(CommandLineDryRun, APortThatDoesNotOpenAndALowBattery)
{
    CommandLineRun run(std::vector<Printer>(1));
    ASSERT_TRUE(run.Started());
    const std::string closed = "rfc2217://127.0.0.1:1";
    const std::vector<std::string> args{"--port", closed, "--port", "COM1", "--dry-run", "--json"};
    EXPECT_EQ(run.Run(VariantLeHe(), args, "\n"), kExitSomeNotUpdated) << run.Err();
    std::vector<QJsonObject> objects = Objects(run.Out());
    ASSERT_EQ(objects.size(), 2U) << run.Out();
    EXPECT_EQ(objects[0]["port"].toString().toStdString(), closed);
    EXPECT_EQ(objects[0]["plan"].toString(), "port not opened");
    EXPECT_NE(objects[0]["reason"].toString().toStdString().find("conexão recusada"),
              std::string::npos);
    EXPECT_EQ(objects[1]["plan"].toString(), "update");
    EXPECT_EQ(objects[0].keys(), objects[1].keys());

    CommandLineRun onBattery(std::vector<Printer>(1));
    ASSERT_TRUE(onBattery.Started());
    onBattery.lowBattery = [] { return host::LowBattery::Yes; };
    EXPECT_EQ(onBattery.Run(VariantLeHe(), {"--port", "COM1", "--dry-run", "--json"}, ""),
              kExitSomeNotUpdated);
    objects = Objects(onBattery.Out());
    ASSERT_EQ(objects.size(), 1U) << onBattery.Out();
    EXPECT_EQ(objects[0]["plan"].toString(), "low battery");
    EXPECT_NE(objects[0]["reason"].toString().toStdString().find("--force"), std::string::npos);
    EXPECT_EQ(objects[0]["dry_run"], QJsonValue(true));
    EXPECT_TRUE(objects[0]["outcome"].isNull());
}

// A dry run never holds a signal: no printer is in its loader, so the end comes at once and the
// status is the signal's.
TEST(CommandLineDryRun, ASignalEndsItAtOnce)
{
    CommandLineRun run(std::vector<Printer>{{.poweredAtStart = false}});
    ASSERT_TRUE(run.Started());
    EndRequest end;
    run.end = &end;
    std::jthread signal([&end] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        end.Request(SIGTERM);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Run(VariantLeHe(), {"--port", "COM1", "--dry-run"}, ""), 128 + SIGTERM);
    // Well before the 30 s wait for a printer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << run.Out();
}

}  // namespace
}  // namespace brenvo::cli
