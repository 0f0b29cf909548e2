// The command line as it is read (which lines run, which are usage errors), and the terminal:
// how a typed answer is understood and how progress is drawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Terminal.h"

namespace brenvo::cli {
namespace {

using platform::MsgResult;

struct GoodLine {
    std::vector<std::string> args;
    std::vector<std::string> ports;
    std::uint32_t speed;
    std::optional<unsigned> verifySeconds;
    bool yes;
};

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
        EXPECT_EQ(parsed.options->ports, line.ports) << ::testing::PrintToString(line.args);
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
    for (const char* named : {"brenvo-lp", "--port", "--speed", "--yes", "--verify", "--list-ports",
                              "--log", "--force", "--help", "--version", "0 ", "1 ", "2 "}) {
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
    Terminal terminal(in, out, false, false);
    const platform::MessageBoxRequest question{"Confirma atualização?", "Confirmação",
                                               platform::MsgButtons::YesNo,
                                               platform::MsgIcon::Question, MsgResult::Yes};
    EXPECT_EQ(terminal.Show("COM2", question), MsgResult::Yes);
    EXPECT_EQ(out.str(),
              "[COM2] Confirmação: Confirma atualização?\n[S/n] Responda s (sim) ou n (não).\n"
              "[S/n] ");
    EXPECT_FALSE(terminal.InputClosed());
}

TEST(TerminalProgress, RedrawsEachPrinterLineInPlaceOnATerminal)
{
    std::istringstream in;
    std::ostringstream out;
    Terminal terminal(in, out, true, false);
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
    Terminal terminal(in, out, false, false);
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

}  // namespace
}  // namespace brenvo::cli
