// The simulator as a program: started as a child process, found through the URL on its first
// line, driven over a raw socket with just enough telnet, and judged by its exit status.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedHost.h"
#include "SimulatedPrinter.h"
#include "TelnetTestClient.h"
#include "TempDir.h"

namespace brenvo::sim::test {
namespace {

namespace telnet = rfc2217::telnet;
namespace comport = rfc2217::comport;

using brenvo::testing::ChildProcess;
using brenvo::testing::TempDir;

// Starts the program, reads its URL and connects; the client has answered the negotiation.
std::unique_ptr<TelnetTestClient> StartAndConnect(ChildProcess& sim)
{
    EXPECT_TRUE(sim.Running());
    const auto port = brenvo::testing::SimProcessPort(sim, kPatience);
    if (!port) {
        ADD_FAILURE() << "no URL on the first line: " << sim.Transcript();
        return nullptr;
    }
    auto client = std::make_unique<TelnetTestClient>(*port);
    EXPECT_TRUE(client->Connected());
    client->Send({telnet::kIac, telnet::kDo, 0, telnet::kIac, telnet::kWill, 0, telnet::kIac,
                  telnet::kWill, 44});
    return client;
}

// The host's side of a whole update at 115200 bit/s, as the tool runs it.
void RunUpdate(TelnetTestClient& client, const PaddedImage& image, std::uint16_t headerSum)
{
    EXPECT_EQ(client.Exchange(LoaderEntryFrame(kDefaultInfoBlock), 2), kAck);
    const auto baud = comport::EncodeBaud(115200);
    client.SendComPort(comport::kSetBaudRate, Bytes(baud.begin(), baud.end()));
    EXPECT_EQ(client.Exchange(HeaderFrame(image.blocks, headerSum), 2), kAck);
    for (std::uint16_t b = 0; b < image.blocks; ++b) {
        EXPECT_EQ(client.Exchange(DataFrame(image, b), 2), kAck);
    }
    client.Exchange(EndFrame(), 2);
}

// kq330-sim with `args`, logging to a file in `dir`.
std::unique_ptr<ChildProcess> StartSim(std::vector<std::string> args, const TempDir& dir)
{
    args.insert(args.end(), {"--log", dir / "log"});
    return brenvo::testing::StartSimProcess(args);
}

TEST(SimProcessTest, PrintsItsUrlAnswersIdentifyAndEndsCleanlyOnSigterm)
{
    TempDir dir;
    auto sim = StartSim({}, dir);
    auto client = StartAndConnect(*sim);
    ASSERT_TRUE(client);
    const Bytes reply = client->Exchange({0x1B, 0xC3}, 7);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), std::string("I10078\0", 7));

    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->WaitForExit(kPatience), std::optional<int>(1));
    EXPECT_NE(sim->Transcript().find("summary: no transfer"), std::string::npos)
        << sim->Transcript();
    std::ifstream log(dir / "log");
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("ms] rx identify: 1B C3"), std::string::npos) << text;
}

// Like every program of the distribution, the simulator names its own version and ends; the
// version of the firmware it plays is --firmware-version's.
TEST(SimProcessTest, VersionNamesTheSimulatorAndExits)
{
    auto sim = brenvo::testing::StartSimProcess({"--version"});
    ASSERT_TRUE(sim->Running());
    EXPECT_EQ(sim->WaitForExit(kPatience), std::optional<int>(0)) << sim->Transcript();
    EXPECT_EQ(sim->Transcript(), "kq330-sim " BRENVO_PROJECT_VERSION "\n");
}

enum class HostScript { None, Update, UpdateWrongSum };

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    HostScript script;
    int status;
};

void PrintTo(const ExitCase& row, std::ostream* out)
{
    *out << row.name;
}

class SimExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(SimExitStatusTest, SaysHowTheRunEnded)
{
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--interface", "2", "--save", dir / "image"});
    auto sim = StartSim(args, dir);
    auto client = StartAndConnect(*sim);
    ASSERT_TRUE(client);
    const PaddedImage image = Pad(PatternImage(2500));
    switch (GetParam().script) {
        case HostScript::None:
            sim->WriteLine("quit");
            break;
        case HostScript::Update:
            RunUpdate(*client, image, image.sum);
            break;
        case HostScript::UpdateWrongSum:
            RunUpdate(*client, image, static_cast<std::uint16_t>(image.sum ^ 0x0100));
            break;
    }
    EXPECT_EQ(sim->WaitForExit(kPatience), std::optional<int>(GetParam().status))
        << sim->Transcript();
    if (GetParam().script == HostScript::Update) {
        std::ifstream file(dir / "image", std::ios::binary);
        const Bytes saved{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(saved, image.bytes);
        EXPECT_NE(sim->Transcript().find("image checked"), std::string::npos) << sim->Transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SimExitStatusTest,
    ::testing::Values(ExitCase{"no_update", {}, HostScript::None, 1},
                      ExitCase{"none_expected", {"--no-update-expected"}, HostScript::None, 0},
                      ExitCase{"update_checked", {"--exit-after-update"}, HostScript::Update, 0},
                      ExitCase{"sum_wrong", {"--exit-after-update"}, HostScript::UpdateWrongSum, 3},
                      ExitCase{"update_unexpected",
                               {"--exit-after-update", "--no-update-expected"},
                               HostScript::Update,
                               4}),
    [](const auto& row) { return std::string(row.param.name); });

// What a client sends and what the options name are written as text, never as controls that
// the terminal reading the log or the console would obey.
TEST(SimProcessTest, WritesWhatAClientSaysAsInertText)
{
    TempDir dir;
    auto sim = StartSim({"--firmware-version", "\x1b]0;PWN\x07"}, dir);
    auto client = StartAndConnect(*sim);
    ASSERT_TRUE(client);
    const std::string signature =
        "\x1b]0;PWN\x07\xc2\x9b"
        "2J\x9b\xff";
    client->SendComPort(comport::kSignature, Bytes(signature.begin(), signature.end()));
    // Served in order: once identify is answered, the signature has been logged.
    EXPECT_EQ(client->Exchange({0x1B, 0xC3}, 7).size(), 7U);
    sim->WriteLine("quit");
    EXPECT_EQ(sim->WaitForExit(kPatience), std::optional<int>(1));

    std::ifstream log(dir / "log");
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("client signature: \\x1b]0;PWN\\x07\\xc2\\x9b2J\\x9b\\xff\n"),
              std::string::npos)
        << text;
    const std::string console = sim->Transcript();
    EXPECT_NE(console.find("firmware \\x1b]0;PWN\\x07 at 9600"), std::string::npos) << console;
    for (const std::string& written : {text, console}) {
        EXPECT_EQ(std::count_if(written.begin(), written.end(),
                                [](char c) {
                                    const auto byte = static_cast<unsigned char>(c);
                                    return c != '\n' && (byte < 0x20 || byte >= 0x7F);
                                }),
                  0)
            << written;
    }
}

// A day of two printers from a queue file: the first is updated, switched off and on by the
// technician, read back and unplugged; the second, at the target, is only identified; the
// simulator then ends by itself and judges the day.
TEST(SimProcessTest, QueueIsServedAndTheDayJudgedAtItsEnd)
{
    TempDir dir;
    brenvo::testing::WriteFile(dir / "day.txt",
                               "# two printers\n"
                               "--interface 2 --updated-version 01.21.04\n"
                               "--interface 2 --firmware-version 01.21.04 --no-update-expected\n");
    // Long against how soon the client asks after a printer comes on, even on a loaded machine.
    auto sim = StartSim(
        {"--queue", dir / "day.txt", "--exit-after-queue", "--unplug-after", "2000", "--plug-gap",
         "300", "--power-cycle-after-update", "100", "--save", dir / "image"},
        dir);
    auto client = StartAndConnect(*sim);
    ASSERT_TRUE(client);
    const auto plugged = [&](const std::string& words) {
        return sim
            ->WaitForLine(
                [&](const std::string& line) { return line.find(words) != std::string::npos; },
                kPatience)
            .has_value();
    };
    ASSERT_TRUE(plugged("printer 1/2 plugged: 10078 01.20.00"));
    const PaddedImage image = Pad(PatternImage(2500));
    RunUpdate(*client, image, image.sum);
    ASSERT_TRUE(plugged("printer 1/2: power on"));
    const auto baud = comport::EncodeBaud(9600);
    client->SendComPort(comport::kSetBaudRate, Bytes(baud.begin(), baud.end()));
    const Bytes information = client->Exchange({0x1B, 0xC7}, 31);
    EXPECT_EQ(std::string(information.begin() + 1, information.begin() + 9), "01.21.04");

    ASSERT_TRUE(plugged("printer 2/2 plugged"));
    EXPECT_EQ(client->Exchange({0x1B, 0xC3}, 7).size(), 7u);
    EXPECT_EQ(sim->WaitForExit(kPatience), std::optional<int>(0)) << sim->Transcript();
    const std::string transcript = sim->Transcript();
    EXPECT_NE(transcript.find("printer 1/2 (10078 01.20.00): loader entered once; blocks 3/3"),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("totals: 2 printers, 2 served, 1 updated, 2 ok, 0 failed"),
              std::string::npos)
        << transcript;
    // The image the first printer got, which the second, never updated, leaves as it is.
    std::ifstream file(dir / "image", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), image.bytes);
}

TEST(SimProcessTest, WrongCommandLineExitsWithUsageStatus)
{
    auto sim = brenvo::testing::StartSimProcess({"--nak-block", "3:9"});
    ASSERT_TRUE(sim->Running());
    EXPECT_EQ(sim->WaitForExit(kPatience), std::optional<int>(2));
}

}  // namespace
}  // namespace brenvo::sim::test
