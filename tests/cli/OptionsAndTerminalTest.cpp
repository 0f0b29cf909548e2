// The command line as it is read (which lines run, which are usage errors), and the terminal:
// how a typed answer is understood and how progress is drawn.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PtyPair.h"
#include "TempDir.h"
#include "TerminalChecks.h"
#include "TerminalScreen.h"
#include "cli/DryRun.h"
#include "cli/Options.h"
#include "cli/Terminal.h"
#include "platform/SafeText.h"

namespace brenvo::cli {

using update::UpdateOutcome;
using update::UpdateQuestion;

namespace {

using platform::MsgResult;
using testing::LiveByte;

// A version as a hostile printer could report it: a window title, an 8-bit CSI that homes the
// cursor, and bytes that are no UTF-8.
const std::string kHostile =
    "\x1b]0;PWN\x07\xc2\x9b"
    "1;1H\x9b\xff";
const std::string kHostileShown = "\\x1b]0;PWN\\x07\\xc2\\x9b1;1H\\x9b\\xff";

struct GoodLine {
    std::vector<std::string> args;
    std::vector<std::string> ports;
    std::uint32_t speed;
    std::optional<unsigned> verifySeconds;
    bool yes;
};

// The ports as the run shows and opens them.
std::vector<std::string> Texts(const std::vector<ports::PortName>& read)
{
    std::vector<std::string> texts;
    for (const ports::PortName& port : read) {
        texts.push_back(port.text);
    }
    return texts;
}

TEST(CommandLineOptions, ReadsEveryFormOfAGoodLine)
{
    const std::vector<GoodLine> lines{
        {{"--port", "COM1"}, {"COM1"}, 9600, std::nullopt, false},
        // COM names in any case, every form of port, repeated --port, both forms of a value.
        {{"--port", "com2", "--port=/dev/ttyUSB0", "--port", "rfc2217://10.0.0.5:4001"},
         {"COM2", "/dev/ttyUSB0", "rfc2217://10.0.0.5:4001"},
         9600,
         std::nullopt,
         false},
        {{"--port", "/dev/serial/by-id/usb-FTDI_A12345-if00-port0", "--speed", "57600", "--yes"},
         {"/dev/serial/by-id/usb-FTDI_A12345-if00-port0"},
         57600,
         std::nullopt,
         true},
        {{"--port", "COM8", "--verify"}, {"COM8"}, 9600, 300U, false},
        // --verify's value only after '=': the next argument stays an argument.
        {{"--verify=45", "--port", "COM3", "-y", "--speed=115200"}, {"COM3"}, 115200, 45U, true},
        {{"--port", "rfc2217://[::1]:7000", "--log", "/tmp/record.jsonl", "--force"},
         {"rfc2217://[::1]:7000"},
         9600,
         std::nullopt,
         false},
    };
    for (const GoodLine& line : lines) {
        const ParsedCommandLine parsed = ParseCommandLine(line.args);
        ASSERT_TRUE(parsed.options) << ::testing::PrintToString(line.args) << ": " << parsed.error;
        EXPECT_EQ(Texts(parsed.options->ports), line.ports) << ::testing::PrintToString(line.args);
        EXPECT_EQ(parsed.options->speed, line.speed) << ::testing::PrintToString(line.args);
        EXPECT_EQ(parsed.options->verifySeconds, line.verifySeconds)
            << ::testing::PrintToString(line.args);
        EXPECT_EQ(parsed.options->yes, line.yes) << ::testing::PrintToString(line.args);
    }
}

TEST(CommandLineOptions, KeepsTheOtherOptionsForTheRecordAndTheBatteryCheck)
{
    const ParsedCommandLine parsed =
        ParseCommandLine({"--port", "COM1", "--log", "updates.jsonl", "--force"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->logFile, "updates.jsonl");
    EXPECT_TRUE(parsed.options->force);
    EXPECT_FALSE(parsed.options->speedGiven);
    EXPECT_FALSE(parsed.options->reinstall || parsed.options->convert || parsed.options->json);
}

// Each question's own answer, and the objects for a machine, are switches of their own.
TEST(CommandLineOptions, ReadsTheAnswersOfEachQuestionAndJson)
{
    const ParsedCommandLine parsed =
        ParseCommandLine({"--port", "COM1", "--reinstall", "--convert", "--json", "--dry-run"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->reinstall);
    EXPECT_TRUE(parsed.options->convert);
    EXPECT_TRUE(parsed.options->json);
    EXPECT_TRUE(parsed.options->dryRun);
    EXPECT_FALSE(ParseCommandLine({"--port", "COM1"}).options->dryRun);
    EXPECT_FALSE(ParseCommandLine({"--port", "COM1", "--dry-run=1"}).options);
    EXPECT_FALSE(parsed.options->yes) << "neither answers the confirmation";
    EXPECT_TRUE(ParseCommandLine({"--list-ports", "--json"}).options);
    EXPECT_FALSE(ParseCommandLine({"--port", "COM1", "--json=yes"}).options);
}

TEST(CommandLineOptions, LinesThatNeedNoPort)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"--version"},
                                                 {"--list-ports"},
                                                 {"--list-ports", "--speed", "9600"}}) {
        EXPECT_TRUE(ParseCommandLine(args).options) << ::testing::PrintToString(args);
    }
}

TEST(CommandLineOptions, UsageErrorsSayWhatIsWrong)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> lines{
        {{"--port"}, "--port"},
        {{"--port", "COM9"}, "COM9"},
        {{"--port", "COM0"}, "COM0"},
        {{"--port", "ttyUSB0"}, "ttyUSB0"},
        {{"--port", "rfc2217://host"}, "rfc2217://host"},
        {{"--port", "rfc2217://host:70000"}, "rfc2217://host:70000"},
        {{"--port", "COM1", "--port", "com1"}, "repetida"},
        // One address in two spellings would be two updates interleaved on one printer.
        {{"--port", "rfc2217://127.0.0.1:4101", "--port", "rfc2217://0x7f.0.0.1:4101"},
         "rfc2217://0x7f.0.0.1:4101 (endereço IPv4 em hexadecimal, octal ou abreviado, lido como "
         "rfc2217://127.0.0.1:4101"},
        {{"--port", "rfc2217://0x7F.1:4101", "--port", "rfc2217://127.0.0.1:4101"},
         "lido como rfc2217://127.0.0.1:4101"},
        {{"--port", "COM1", "--speed", "9601"}, "9601"},
        {{"--port", "COM1", "--speed"}, "velocidade"},
        {{"--port", "COM1", "--speed", "fast"}, "fast"},
        {{"--port", "COM1", "--verify=0"}, "--verify=0"},
        {{"--port", "COM1", "--verify=ten"}, "--verify=ten"},
        {{"--port", "COM1", "--verify=86401"}, "--verify=86401"},
        {{"--port", "COM1", "--yes=no"}, "--yes"},
        {{"--port", "COM1", "--log"}, "--log"},
        {{"--port", "COM1", "--frobnicate"}, "--frobnicate"},
        {{"--port", "COM1", "COM2"}, "COM2"},
        {{"--speed", "9600"}, "nada a fazer"},
        {{}, "nada a fazer"},
        // The line asks no question, and must never reflash a printer back from its restart.
        {{"--port", "COM1", "--line"}, "--line precisa de --yes"},
        {{"--port", "COM1", "--line", "--yes", "--reinstall"}, "--line não aceita --reinstall"},
        {{"--port", "COM1", "--line", "--yes", "--dry-run"}, "--line não aceita --dry-run"},
        {{"--port", "COM1", "--line", "--yes", "--list-ports"}, "--line não aceita --list-ports"},
    };
    for (const auto& [args, named] : lines) {
        const ParsedCommandLine parsed = ParseCommandLine(args);
        EXPECT_FALSE(parsed.options) << ::testing::PrintToString(args);
        EXPECT_NE(parsed.error.find(named), std::string::npos)
            << ::testing::PrintToString(args) << ": " << parsed.error;
    }
}

TEST(CommandLineOptions, HelpNamesEveryOptionAndTheExitStatuses)
{
    const std::string help = HelpText("brenvo-lp");
    for (const char* named :
         {"brenvo-lp", "--port", "--speed", "--yes", "--reinstall", "--convert", "--verify",
          "--list-ports", "--log", "--force", "--json", "--help", "--version", "--dry-run",
          "--line", "0 ", "1 ", "2 ", "já atualizadas"}) {
        EXPECT_NE(help.find(named), std::string::npos) << named;
    }
    // Read on an 80-column terminal: no line reaches the last column, where it would wrap.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const auto columns =
            std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 79) << line;
    }
}

TEST(TerminalAnswers, TypedAnswersAndEnterAsTheBoxDefault)
{
    struct Row {
        const char* typed;
        MsgResult defaultButton;
        std::optional<MsgResult> meaning;
    };
    const std::vector<Row> rows{
        {"", MsgResult::Yes, MsgResult::Yes},     {"", MsgResult::No, MsgResult::No},
        {"  \r", MsgResult::No, MsgResult::No},   {"s", MsgResult::No, MsgResult::Yes},
        {"SIM", MsgResult::No, MsgResult::Yes},   {"y", MsgResult::No, MsgResult::Yes},
        {" Yes ", MsgResult::No, MsgResult::Yes}, {"n", MsgResult::Yes, MsgResult::No},
        {"nao", MsgResult::Yes, MsgResult::No},   {"não", MsgResult::Yes, MsgResult::No},
        {"NO", MsgResult::Yes, MsgResult::No},    {"talvez", MsgResult::Yes, std::nullopt},
        {"sn", MsgResult::Yes, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ReadAnswer(row.typed, row.defaultButton), row.meaning) << '"' << row.typed << '"';
    }
}

TEST(TerminalAnswers, BoxTextsLoseTheirCarriageReturns)
{
    EXPECT_EQ(TerminalText("Somente para impressora V.02.10.00\r\n ou superior"),
              "Somente para impressora V.02.10.00\n ou superior");
    EXPECT_EQ(TerminalText("a\r\n\nb\r"), "a\n\nb\r");
}

TEST(TerminalAnswers, AsksAgainUntilTheAnswerMeansSomething)
{
    std::istringstream in("talvez\nsim\n");
    std::ostringstream out;
    Terminal terminal(in, out, false);
    const platform::MessageBoxRequest question{"Confirma atualização?", "Confirmação",
                                               platform::MsgButtons::YesNo,
                                               platform::MsgIcon::Question, MsgResult::Yes};
    EXPECT_EQ(terminal.Show("COM2", question), MsgResult::Yes);
    EXPECT_EQ(out.str(),
              "[COM2] Confirmação: Confirma atualização?\n[S/n] Responda s (sim) ou n (não).\n"
              "[S/n] ");
    EXPECT_FALSE(terminal.InputClosed());
}

// An input the program may be started on, open on descriptors of the test's own: `fd` is the
// program's end, the others keep it as it is (a pipe's writer, a terminal's other side).
struct OpenedInput {
    int fd = -1;
    bool owned = true;
    std::vector<int> kept;
    std::shared_ptr<void> owner;  // a terminal pair or a folder that must outlive the descriptors

    OpenedInput() = default;
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;
    OpenedInput(OpenedInput&& other) noexcept
        : fd(std::exchange(other.fd, -1)),
          owned(other.owned),
          kept(std::exchange(other.kept, {})),
          owner(std::move(other.owner))
    {
    }
    OpenedInput& operator=(OpenedInput&&) = delete;
    ~OpenedInput()
    {
        for (const int open : kept) {
            ::close(open);
        }
        if (fd >= 0 && owned) {
            ::close(fd);
        }
    }
};

// The reading end of a pipe or of a socket pair, `written` sent from the other end, which stays
// open or is gone.
enum class Channel { Pipe, Socket };

OpenedInput ReadEnd(Channel channel, const std::string& written, bool writerStays)
{
    std::array<int, 2> ends{};
    EXPECT_EQ(channel == Channel::Pipe
                  ? ::pipe2(ends.data(), O_CLOEXEC)
                  : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()),
              0);
    EXPECT_EQ(::write(ends[1], written.data(), written.size()),
              static_cast<ssize_t>(written.size()));
    OpenedInput input;
    input.fd = ends[0];
    if (writerStays) {
        input.kept.push_back(ends[1]);
    } else {
        ::close(ends[1]);
    }
    return input;
}

// A file holding `text`, of which `read` bytes were read already.
OpenedInput File(const std::string& text, std::size_t read)
{
    auto dir = std::make_shared<testing::TempDir>();
    testing::WriteFile(dir->Path() / "answers", text);
    OpenedInput input;
    input.fd = ::open((dir->Path() / "answers").c_str(), O_RDONLY | O_CLOEXEC);
    std::string skipped(read, '\0');
    EXPECT_EQ(::read(input.fd, skipped.data(), read), static_cast<ssize_t>(read));
    input.owner = dir;
    return input;
}

// A terminal's slave side with nothing typed; hung up when its other side is gone.
OpenedInput Keyboard(bool hungUp)
{
    auto pty = std::make_shared<testing::PtyPair>(testing::PtyPair::Line::Fresh);
    OpenedInput input;
    input.fd = ::open(pty->SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (hungUp) {
        pty->CloseMaster();
    }
    input.owner = pty;
    return input;
}

struct InputEndCase {
    const char* name;
    std::function<OpenedInput()> open;
    bool atEnd;
    std::string left{};  // what a read still finds after the question: nothing was taken from it
};

void PrintTo(const InputEndCase& row, std::ostream* out)
{
    *out << row.name;
}

class InputAtItsEnd : public ::testing::TestWithParam<InputEndCase> {};

// A dry run asks whether a question would find nobody to answer it: where the real run's read
// would meet the end of the input, and nowhere else. It neither waits on a keyboard nor takes a
// byte that a later reader of the same input needs.
TEST_P(InputAtItsEnd, IsFoundWithoutReadingOrWaiting)
{
    const InputEndCase& row = GetParam();
    OpenedInput input = row.open();
    ASSERT_GE(input.fd, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(InputAtEnd(input.fd), row.atEnd);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    if (!row.left.empty()) {
        std::string read(row.left.size() + 1, '\0');
        EXPECT_EQ(::read(input.fd, read.data(), read.size()),
                  static_cast<ssize_t>(row.left.size()));
        EXPECT_EQ(read.substr(0, row.left.size()), row.left);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputAtItsEnd,
    ::testing::Values(
        InputEndCase{"DevNull",
                     [] {
                         OpenedInput input;
                         input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                         return input;
                     },
                     true},
        // As standard input is after <&-: a number that no longer names a descriptor.
        InputEndCase{"NotOpen",
                     [] {
                         OpenedInput input;
                         input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                         ::close(input.fd);
                         input.owned = false;
                         return input;
                     },
                     true},
        InputEndCase{"EmptyPipeWhoseWriterIsGone", [] { return ReadEnd(Channel::Pipe, "", false); },
                     true},
        InputEndCase{"PipeHoldingALine", [] { return ReadEnd(Channel::Pipe, "s\n", false); }, false,
                     "s\n"},
        InputEndCase{"EmptyPipeWhoseWriterStays", [] { return ReadEnd(Channel::Pipe, "", true); },
                     false},
        InputEndCase{"EmptyFile", [] { return File("", 0); }, true},
        InputEndCase{"FileHoldingALine", [] { return File("s\n", 0); }, false, "s\n"},
        InputEndCase{"FileReadToItsEnd", [] { return File("s\n", 2); }, true},
        InputEndCase{"SocketWhosePeerIsGone", [] { return ReadEnd(Channel::Socket, "", false); },
                     true},
        InputEndCase{"SocketHoldingALine", [] { return ReadEnd(Channel::Socket, "n\n", false); },
                     false, "n\n"},
        InputEndCase{"KeyboardWithNothingTyped", [] { return Keyboard(false); }, false},
        InputEndCase{"HungUpTerminal", [] { return Keyboard(true); }, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TerminalProgress, RedrawsEachPrinterLineInPlaceOnATerminal)
{
    std::istringstream in;
    std::ostringstream out;
    Terminal terminal(in, out, true);
    terminal.Progress("COM1", {.sent = 0, .all = 10});
    terminal.Progress("COM2", {.sent = 0, .all = 10});
    out.str("");
    terminal.Progress("COM1", {.sent = 4, .all = 10, .elapsed = 8000, .resends = 1});
    // Back up over both lines and write each over itself, the time left from the pace so far.
    EXPECT_EQ(
        out.str(),
        "\033[2F"
        "\033[2KCOM1  bloco 4/10  40%  decorrido 0:08  restante 0:12  reenvios 1  reinícios 0\n"
        "\033[2KCOM2  bloco 0/10  0%  decorrido 0:00  restante --:--  reenvios 0  reinícios 0\n");

    // A message goes below the lines, and they are drawn afresh under it rather than over it.
    terminal.Say("COM2", "Aguarde...");
    out.str("");
    terminal.Progress("COM2", {.sent = 1, .all = 10, .elapsed = 1000, .restarts = 1});
    EXPECT_EQ(
        out.str(),
        "\033[2KCOM1  bloco 4/10  40%  decorrido 0:08  restante 0:12  reenvios 1  reinícios 0\n"
        "\033[2KCOM2  bloco 1/10  10%  decorrido 0:01  restante 0:09  reenvios 0  reinícios 1\n");
}

TEST(TerminalProgress, WithoutATerminalALineAtEachTenth)
{
    std::istringstream in;
    std::ostringstream out;
    Terminal terminal(in, out, false);
    for (std::uint16_t block = 0; block <= 20; ++block) {
        terminal.Progress("COM1", {.sent = block, .all = 20});
    }
    std::istringstream lines(out.str());
    std::vector<std::string> shown;
    for (std::string line; std::getline(lines, line);) {
        shown.push_back(line.substr(0, line.find("  decorrido")));
    }
    ASSERT_EQ(shown.size(), 10U) << out.str();
    EXPECT_EQ(shown.front(), "COM1  bloco 2/20  10%");
    EXPECT_EQ(shown.back(), "COM1  bloco 20/20  100%");
}

// What a terminal receives of `text`: its line discipline sends every line break as CR LF.
std::string WithCrLf(const std::string& text)
{
    std::string crlf;
    for (const char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return crlf;
}

// Everything the terminal is given passes through one door: the port, the box's text and the
// progress line show a printer's bytes, and none of them is obeyed.
TEST(TerminalSafety, APrintersWordsAreShownNotObeyed)
{
    std::istringstream in("n\n");
    std::ostringstream out;
    // Wide enough that no message is broken at its spaces.
    Terminal terminal(in, out, true, [] { return TerminalSize{200, 24}; });
    terminal.Progress("COM1", {.sent = 1, .all = 10});
    terminal.Say("COM1" + kHostile, "Impressora 10078, versão " + kHostile + ".");
    const platform::MessageBoxRequest question{"Versão " + kHostile + "\r\nDeseja continuar?",
                                               "Confirmação", platform::MsgButtons::YesNo,
                                               platform::MsgIcon::Question, MsgResult::No};
    EXPECT_EQ(terminal.Show("rfc2217://127.0.0.1:4001", question), MsgResult::No);
    terminal.Progress(kHostile, {.sent = 2, .all = 10});

    EXPECT_EQ(LiveByte(out.str()), "") << out.str();
    for (const std::string& shown :
         {"[COM1" + kHostileShown + "] Impressora 10078, versão " + kHostileShown + ".\n",
          "Confirmação: Versão " + kHostileShown + "\nDeseja continuar?\n[s/N] ",
          std::string("\033[2K\\x1b]0;PWN")}) {
        EXPECT_NE(out.str().find(shown), std::string::npos) << shown << "\n" << out.str();
    }
}

// A line break in a printer's or a port's words is shown, not obeyed: no line can start that
// passes for the program's own "[COM2] ..."; the program's own text keeps its lines.
TEST(TerminalSafety, OnlyTheProgramsOwnTextStartsALine)
{
    std::istringstream in;
    std::ostringstream out;
    Terminal terminal(in, out, false);
    const std::string forged = "\n[COM2] Impressora j\xc3\xa1 atualizada.\r\n[COM3] ok";
    terminal.Say("COM1", "Impressora 10078, vers\xc3\xa3o 01.20.00" + forged + ".");
    terminal.Say("COM4" + forged, "Aguarde...");
    const platform::MessageBoxRequest message{"Arquivo transferido.\r\n\nDesligue a impressora.",
                                              "Aviso", platform::MsgButtons::Ok,
                                              platform::MsgIcon::Information, MsgResult::Ok};
    terminal.Show("COM5" + forged, message);

    std::istringstream lines(out.str());
    std::vector<std::string> starts;
    for (std::string line; std::getline(lines, line);) {
        starts.push_back(line.substr(0, 6));
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"[COM1]", "[COM4\\", "[COM5\\", "", "Deslig"}))
        << out.str();
    EXPECT_NE(out.str().find("01.20.00\\x0a[COM2] Impressora j\xc3\xa1 atualizada.\\x0a[COM3]"),
              std::string::npos)
        << out.str();
}

// The closing table and the port list measure each cell as the terminal draws it.
TEST(TerminalSafety, TableColumnsLineUpOnTheScreenWhateverTheCellsHold)
{
    if (!testing::PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    const std::string table = TableText({{"Porta", "Versão anterior", "Resultado"},
                                         {"COM1", kHostile, "não confirmada"},
                                         {"COM2", "01.20.00(CONV)", "atualizada"},
                                         {"ãé", "V\xe7ão\xe2\x80\xae", "recusada"}});
    EXPECT_EQ(LiveByte(table), "") << table;
    const auto screen = testing::RenderScreen(WithCrLf(table), 80, 24);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title, "''");
    const auto& rows = screen->rows;
    ASSERT_GE(rows.size(), 4U);
    const auto column = [](const std::string& row, const std::string& cell) {
        const std::size_t at = row.find(cell);
        return at == std::string::npos ? at : testing::ColumnOf(row, at);
    };
    const std::size_t version = column(rows[0].text, "Versão anterior");
    const std::size_t result = column(rows[0].text, "Resultado");
    const std::vector<std::pair<std::string, std::string>> cells{
        {kHostileShown, "não confirmada"},
        {"01.20.00(CONV)", "atualizada"},
        {"V\\xe7ão\\xe2\\x80\\xae", "recusada"}};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string& row = rows[i + 1].text;
        EXPECT_EQ(column(row, cells[i].first), version) << row;
        EXPECT_EQ(column(row, cells[i].second), result) << row;
    }
}

// A table whose other columns alone are wider than the window keeps what it can of its first
// column and runs over, rather than failing.
TEST(TerminalMessages, ATableWiderThanTheWindowByMoreThanItsFirstColumnRunsOver)
{
    const std::string result(100, 'x');
    const std::string table =
        TableText({{"Porta", "Resultado"}, {"rfc2217://127.0.0.1:45499", result}}, 40);
    EXPECT_NE(table.find("\nrfc22\u2026:45499  " + result + "\n"), std::string::npos) << table;
}

// A plan or an outcome too long for the window beside its row breaks at spaces within its own
// column, so that a person at an 80-column terminal reads each printer's row as one block; the
// words come back whole and in order, and no line reaches the window's width.
TEST(TerminalMessages, ATableTooWideAfterItsFirstColumnBreaksItsWidestColumnAtSpaces)
{
    const std::string plan = "seria atualizada para 01.21.04 (imagem 0, 57600 bit/s)";
    const std::vector<std::vector<std::string>> rows{
        {"Porta", "Modelo", "Versão anterior", "Plano", "Tempo"},
        {"rfc2217://127.0.0.1:39447", "10078", "01.20.00", plan, "0:02"},
        {"COM1", "10078", "01.21.04", "já atualizada", "0:01"}};
    constexpr std::size_t kWidth = 79;
    const std::string table = TableText(rows, kWidth);
    std::istringstream lines(table);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(platform::DisplayColumns(line), kWidth) << table;
        all.push_back(line);
    }
    ASSERT_GE(all.size(), 4U) << table;
    // The plan's column starts where its heading does; its further parts stand under it alone.
    const std::size_t column = platform::DisplayColumns(all[0].substr(0, all[0].find("Plano")));
    std::string joined = all[1].substr(all[1].find("seria"));
    joined.erase(joined.find("  0:02"));
    std::size_t next = 2;
    for (; next < all.size() && all[next].starts_with(std::string(column, ' ')); ++next) {
        joined += " " + all[next].substr(column);
    }
    EXPECT_EQ(joined, plan) << table;
    EXPECT_EQ(platform::DisplayColumns(all[1].substr(0, all[1].find("seria"))), column) << table;
    EXPECT_TRUE(all[next].starts_with("COM1")) << table;
    // Without a width nothing is broken.
    EXPECT_NE(TableText(rows).find(plan + "  0:02\n"), std::string::npos);
}

// The closing table and the messages about a network port follow the window as the board does:
// on 80 columns no row reaches the last column and no word is split between rows; the port keeps
// both its ends. Into a pipe or a file, nothing is cut or broken.
TEST(TerminalMessages, TheTableAndTheMessagesFitAnEightyColumnScreen)
{
    if (!testing::PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    const std::string port = "rfc2217://printer-bench-north.workshop.example:40001";
    const std::string hint =
        "O que fazer: Confira a porta TCP da URL e se o servidor de portas seriais está rodando.";
    const std::vector<std::vector<std::string>> table{
        {"Porta", "Modelo", "Versão anterior", "Resultado", "Tempo"},
        {port, "-", "-", "não verificada (porta não abriu)", "0:00"},
        {"COM1", "10078", "01.20.00", "atualizada", "1:52"}};
    for (const bool onTerminal : {true, false}) {
        std::istringstream in;
        std::ostringstream out;
        Terminal terminal(in, out, onTerminal, [] { return TerminalSize{80, 24}; });
        terminal.Say(port, "Erro ao abrir porta " + port + ".");
        terminal.Say(port, hint);
        terminal.WriteTable(table);
        if (!onTerminal) {
            EXPECT_NE(out.str().find("[" + port + "] " + hint + "\n"), std::string::npos)
                << out.str();
            EXPECT_NE(out.str().find(port + "  -"), std::string::npos) << out.str();
            continue;
        }
        const auto screen = testing::RenderScreen(WithCrLf(out.str()), 80, 24);
        ASSERT_TRUE(screen);
        std::string shown;
        for (const testing::ScreenRow& row : screen->AllRows()) {
            EXPECT_LT(row.cells, 80U) << "wrapped: " << row.text << "\n" << out.str();
            shown += row.text + "\n";
        }
        for (const char* word : {"servidor", "seriais", "rodando.", "workshop.example:40001."}) {
            EXPECT_NE(shown.find(word), std::string::npos) << word << "\n" << shown;
        }
        std::string row;
        for (const testing::ScreenRow& candidate : screen->AllRows()) {
            row = candidate.text.starts_with("rfc2") ? candidate.text : row;
        }
        for (const char* kept : {"rfc2", ":40001", "não verificada (porta não abriu)"}) {
            EXPECT_NE(row.find(kept), std::string::npos) << kept << "\n" << shown;
        }
    }
}

// A long port (a network address, a by-id path) no longer makes a line wrap: on an 80-column
// terminal every redraw lands on the lines it replaces.
std::vector<std::string> LongPorts()
{
    return {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
            "rfc2217://printer-bench-north.workshop.example:40001", "COM1",
            "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0"};
}

// The rows of `screen` (history and window) that show `text`.
std::size_t RowsShowing(const testing::Screen& screen, const std::string& text)
{
    std::size_t count = 0;
    for (const testing::ScreenRow& row : screen.AllRows()) {
        count += row.text.find(text) != std::string::npos ? 1U : 0U;
    }
    return count;
}

// Draws a whole transfer of every port, block by block, turn about.
void DrawTransfers(Terminal& terminal, const std::vector<std::string>& ports, std::uint16_t from,
                   std::uint16_t to)
{
    for (std::uint16_t block = from; block <= to; ++block) {
        for (std::size_t i = 0; i < ports.size(); ++i) {
            terminal.Progress(ports[i], {.sent = block,
                                         .all = 171,
                                         .elapsed = block * 350U,
                                         .resends = static_cast<unsigned>(i) * 3,
                                         .restarts = 1});
        }
    }
}

TEST(TerminalProgress, TheBoardStaysInPlaceOnAnEightyColumnScreen)
{
    if (!testing::PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    std::istringstream in;
    std::ostringstream out;
    Terminal terminal(in, out, true);
    const auto ports = LongPorts();
    DrawTransfers(terminal, ports, 0, 171);

    const auto screen = testing::RenderScreen(WithCrLf(out.str()), 80, 24);
    ASSERT_TRUE(screen);
    for (const testing::ScreenRow& row : screen->AllRows()) {
        EXPECT_LT(row.cells, 80U) << "wrapped: " << row.text;
    }
    // Each printer's line once, its port's end still there, at the end of its transfer.
    for (const char* tail : {"BI-if00-port0", "D-if00-port0", ":40001", "COM1"}) {
        EXPECT_EQ(RowsShowing(*screen, tail), 1U) << tail << "\n" << out.str();
    }
    EXPECT_EQ(RowsShowing(*screen, "%"), ports.size());
    EXPECT_EQ(RowsShowing(*screen, "reenvios 9"), 1U);
}

// The line's board on an 80-column screen, and on a narrow one: one line per port with its
// state and counters, the totals under them, a transfer's progress in its port's line while it
// goes, and each printer's ending scrolling above the board; nothing wraps, and no port's line
// is left behind by a redraw.
TEST(TerminalLineBoard, KeepsOneLinePerPortUnderTheLogAtAnyWidth)
{
    if (!testing::PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    for (const int columns : {80, 40}) {
        SCOPED_TRACE(columns);
        std::istringstream in;
        std::ostringstream out;
        Terminal terminal(in, out, true, [columns] { return TerminalSize{columns, 24}; });
        const auto ports = LongPorts();
        terminal.KeepLineBoard(ports);
        for (unsigned minute = 0; minute < 3; ++minute) {
            for (const std::string& port : ports) {
                terminal.ShowPort(port,
                                  {.state = "aguardando impressora", .waitingMinutes = minute});
            }
        }
        terminal.ShowPort(ports[0], {.state = "atualizando", .printer = "10078 01.20.00"});
        DrawTransfers(terminal, {ports[0]}, 0, 90);
        terminal.LogLine("14:02:11  ", ports[1], "  10078  01.21.04  já atualizada");
        terminal.ShowPort(
            ports[1], {.state = "retire a impressora", .printer = "10078 01.21.04", .upToDate = 1});
        terminal.LogLine("14:03:40  ", ports[2], "  10079  01.20.00 → 01.21.04  atualizada");
        terminal.ShowPort(ports[2], {.state = "retire a impressora", .updated = 1, .failed = 2});

        const auto screen = testing::RenderScreen(WithCrLf(out.str()), columns, 24);
        ASSERT_TRUE(screen);
        for (const testing::ScreenRow& row : screen->AllRows()) {
            EXPECT_LT(row.cells, static_cast<std::size_t>(columns)) << "wrapped: " << row.text;
        }
        // The board is the last lines: the ports in order, then the totals.
        const auto& rows = screen->rows;
        const auto end = static_cast<std::size_t>(screen->cursorRow);
        ASSERT_GE(end, ports.size() + 1);
        const std::size_t first = end - ports.size() - 1;
        EXPECT_NE(rows[first].text.find("%"), std::string::npos) << rows[first].text;
        EXPECT_NE(rows[first + 1].text.find("retire a impressora"), std::string::npos)
            << rows[first + 1].text;
        // At 80 columns all of it; a narrow window cuts a line at its end.
        const std::string waiting =
            columns == 80 ? "aguardando impressora há 2 min  0/0/0" : "aguardando";
        EXPECT_NE(rows[first + 3].text.find(waiting), std::string::npos) << rows[first + 3].text;
        const std::string totals =
            columns == 80 ? "total: atualizadas 1  já atualizadas 1  falhas 2" : "total:";
        EXPECT_NE(rows[end - 1].text.find(totals), std::string::npos) << rows[end - 1].text;
        // The log above the board, each ending once; no old board left behind in it.
        EXPECT_EQ(RowsShowing(*screen, "14:02:11"), 1U) << out.str();
        EXPECT_EQ(RowsShowing(*screen, "14:03:40"), 1U) << out.str();
        EXPECT_EQ(RowsShowing(*screen, "total:"), 1U) << out.str();
        EXPECT_EQ(RowsShowing(*screen, "aguardando impressora há 0 min"), 0U) << out.str();
    }
}

// Into a pipe there is no board: each port's state is a plain line when it changes, the minutes
// of a wait are not news.
TEST(TerminalLineBoard, IntoAPipeSaysEachChangeOfStateOnce)
{
    std::istringstream in;
    std::ostringstream out;
    Terminal terminal(in, out, false);
    terminal.KeepLineBoard({"COM1"});
    for (unsigned minute = 0; minute < 3; ++minute) {
        terminal.ShowPort("COM1", {.state = "aguardando impressora", .waitingMinutes = minute});
    }
    terminal.ShowPort("COM1", {.state = "atualizando", .printer = "10078 01.20.00"});
    terminal.LogLine("14:02:11  ", "COM1", "  10078  01.20.00 → 01.21.04  atualizada");
    EXPECT_EQ(out.str(),
              "[COM1] aguardando impressora\n"
              "[COM1] atualizando (10078 01.20.00)\n"
              "14:02:11  COM1  10078  01.20.00 → 01.21.04  atualizada\n");
}

// A window made narrower may have cut or rewrapped the lines drawn: the board starts afresh
// below them, fitted to the new width, and a wider window lets it use the room.
TEST(TerminalProgress, AResizedWindowGetsABoardOfItsWidth)
{
    if (!testing::PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    std::istringstream in;
    std::ostringstream out;
    TerminalSize window{80, 24};
    Terminal terminal(in, out, true, [&window] { return window; });
    const auto ports = LongPorts();
    std::vector<testing::ScreenStep> steps;
    DrawTransfers(terminal, ports, 0, 60);
    steps.push_back({80, 24, WithCrLf(out.str())});
    out.str("");
    window = {50, 24};
    DrawTransfers(terminal, ports, 61, 120);
    steps.push_back({50, 24, WithCrLf(out.str())});
    out.str("");
    window = {120, 24};
    DrawTransfers(terminal, ports, 121, 171);
    steps.push_back({120, 24, WithCrLf(out.str())});

    const auto screen = testing::RenderScreen(steps);
    ASSERT_TRUE(screen);
    // The board drawn at 80 columns, cut at 50 by the terminal, and the one drawn since.
    EXPECT_EQ(RowsShowing(*screen, "%"), 2 * ports.size()) << out.str();
    EXPECT_EQ(RowsShowing(*screen, "100%"), ports.size()) << out.str();
    const auto& rows = screen->rows;
    const std::size_t last = static_cast<std::size_t>(screen->cursorRow);
    ASSERT_GE(last, ports.size());
    for (std::size_t i = last - ports.size(); i < last; ++i) {
        EXPECT_NE(rows[i].text.find("100%  decorrido 0:59"), std::string::npos) << rows[i].text;
        EXPECT_LT(rows[i].cells, 120U) << rows[i].text;
    }
    // While the window was 50 columns wide, no line of the board reached its last column.
    const auto narrow = testing::RenderScreen({steps[0], steps[1]});
    ASSERT_TRUE(narrow);
    const auto narrowEnd = static_cast<std::size_t>(narrow->cursorRow);
    ASSERT_GE(narrowEnd, ports.size());
    for (std::size_t i = narrowEnd - ports.size(); i < narrowEnd; ++i) {
        EXPECT_NE(narrow->rows[i].text.find("70%"), std::string::npos) << narrow->rows[i].text;
        EXPECT_LT(narrow->rows[i].cells, 50U) << narrow->rows[i].text;
    }
}

// More printers than the window has lines: the board keeps to the window, the finished ones
// giving way, and says how many it leaves out.
TEST(TerminalProgress, MorePrintersThanLinesKeepToTheWindow)
{
    if (!testing::PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    std::istringstream in;
    std::ostringstream out;
    Terminal terminal(in, out, true);
    std::vector<std::string> ports;
    for (int i = 0; i < 30; ++i) {
        ports.push_back("rfc2217://127.0.0.1:" + std::to_string(40001 + i));
    }
    DrawTransfers(terminal, ports, 0, 20);
    // The first four finish.
    DrawTransfers(terminal, {ports.begin(), ports.begin() + 4}, 171, 171);
    DrawTransfers(terminal, {ports.begin() + 4, ports.end()}, 21, 30);

    // 23 lines of 24: the 22 printers still at work that come first, and a line for the rest.
    const auto screen = testing::RenderScreen(WithCrLf(out.str()), 80, 24);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->history.empty()) << out.str();
    EXPECT_EQ(RowsShowing(*screen, "%"), 22U) << out.str();
    EXPECT_EQ(RowsShowing(*screen, "… e mais 8 portas"), 1U) << out.str();
    for (int i = 0; i < 30; ++i) {
        const bool shown = i >= 4 && i < 26;
        EXPECT_EQ(RowsShowing(*screen, ":" + std::to_string(40001 + i) + "  "), shown ? 1U : 0U)
            << i;
    }
}

// Where a printer's dry run ended, as --json's plan: one word for each place, and the reason on
// one line however the box broke it.
TEST(DryRunPlan, EachEndIsAPlanOfTheContract)
{
    struct Row {
        std::optional<history::RunEnding> ended;  // before the update command; none when it ran
        std::optional<UpdateOutcome> outcome;
        std::optional<UpdateQuestion> declined;
        std::string reason;  // as the run kept it
        const char* plan;
        std::optional<std::string> planReason;
        bool inputClosed = false;  // the No was closed input's
    };
    using history::RunEnding;
    const std::vector<Row> rows{
        {RunEnding::PortNotOpened,
         {},
         {},
         "conexão recusada",
         "port not opened",
         "conexão recusada"},
        {RunEnding::ConnectionLost,
         {},
         {},
         "conexão perdida",
         "port not opened",
         "conexão perdida"},
        {RunEnding::NoPrinter, {}, {}, "", "no printer", {}},
        {RunEnding::UnsupportedModel, {}, {}, "modelo 10073", "not recognised", "modelo 10073"},
        {RunEnding::NotRecognised, {}, {}, "", "not recognised", {}},
        {RunEnding::Interrupted, {}, {}, "interrupção (Ctrl-C)", "error", "interrupção (Ctrl-C)"},
        {RunEnding::Error, {}, {}, "", "error", {}},
        {{}, UpdateOutcome::UpToDate, UpdateQuestion::AlreadyUpToDate, "", "up to date", {}},
        {{},
         UpdateOutcome::Refused,
         {},
         "Somente para impressora V.02.10.00\n ou superior",
         "refused",
         "Somente para impressora V.02.10.00 ou superior"},
        {{},
         UpdateOutcome::NoAnswer,
         {},
         "Tente novamente!",
         "no answer",
         "a impressora não respondeu à verificação de presença (Tente novamente!)"},
        {{},
         UpdateOutcome::Declined,
         UpdateQuestion::Conversion,
         "",
         "needs convert",
         "a conversão de L, M ou H para L-e/H-e não pode ser desfeita: só com --convert"},
        // Nobody to answer: the real run would not start, whichever question came first.
        {{},
         UpdateOutcome::Declined,
         UpdateQuestion::Conversion,
         "",
         "not started",
         "entrada fechada e sem --yes: ninguém para confirmar",
         true},
        {{}, UpdateOutcome::Interrupted, {}, "", "error", "interrompida"},
    };
    for (const Row& row : rows) {
        PrinterResult result;
        result.endedBeforeAttempt = row.ended;
        result.attemptOutcome = row.outcome;
        result.declined = row.declined;
        result.inputClosed = row.inputClosed;
        result.reason = row.reason;
        result.outcome = row.outcome == UpdateOutcome::Interrupted ? "interrompida" : "";
        const PrinterPlan plan = PlanOf(result);
        const std::string ended = row.ended ? history::RecordWord(*row.ended) : "";
        EXPECT_EQ(plan.plan, row.plan) << ended << " " << row.reason;
        EXPECT_EQ(plan.reason, row.planReason) << ended << " " << row.reason;
        EXPECT_FALSE(plan.image || plan.speed) << row.plan;
    }
}

}  // namespace
}  // namespace brenvo::cli
