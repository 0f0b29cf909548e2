// The RFC 2217 server in-process, over real loopback sockets: option negotiation, the com-port
// answers, CTS notifications, byte transparency, one client at a time, and pacing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BackgroundSim.h"
#include "PrinterModel.h"
#include "Queue.h"
#include "ScriptedHost.h"
#include "TelnetTestClient.h"

namespace brenvo::sim::test {
namespace {

namespace telnet = rfc2217::telnet;
namespace comport = rfc2217::comport;

constexpr std::uint8_t kIac = telnet::kIac;

Bytes Baud(std::uint32_t baud)
{
    const auto bytes = comport::EncodeBaud(baud);
    return Bytes(bytes.begin(), bytes.end());
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

class SimServerTest : public ::testing::Test {
protected:
    void Start(bool pace = false)
    {
        options.pace = pace;
        sim = std::make_unique<BackgroundSim>(profile, faults, options, log);
        if (!queue.empty()) {
            sim->UseQueue(queue, pauses);
        }
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
    }
    // Ends the server's thread; the printer may be looked at afterwards.
    void Stop()
    {
        if (sim) {
            sim->Stop();
        }
    }
    void TearDown() override { Stop(); }

    // A client past the opening negotiation, with what it received so far forgotten.
    std::unique_ptr<TelnetTestClient> Connect()
    {
        auto client = std::make_unique<TelnetTestClient>(sim->Port());
        EXPECT_TRUE(client->Connected());
        EXPECT_TRUE(client->WaitFor([&] { return client->Raw().size() >= 9; }));
        client->Send({kIac, telnet::kDo, telnet::kOptionBinary, kIac, telnet::kWill,
                      telnet::kOptionBinary, kIac, telnet::kWill, telnet::kOptionComPort});
        // The modem state that follows the agreement.
        EXPECT_TRUE(client->WaitFor([&] { return client->CountComPort(107) == 1; }));
        client->Forget();
        return client;
    }

    // Asks for the modem state until CTS is up: a printer of the queue is plugged.
    bool WaitForCts(TelnetTestClient& client)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            const Bytes state = Ask(client, comport::kNotifyModemState, {});
            if (!state.empty() && (state[0] & comport::kModemCts) != 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
        }
        return false;
    }

    // An update of `image` at 57600 bit/s as far as its block 1, at which a printer of
    // --drop-at-block 1 pulls its cable: the connection is gone.
    void UpdateUntilTheCableComesOff(TelnetTestClient& client, const PaddedImage& image)
    {
        EXPECT_EQ(client.Exchange(LoaderEntryFrame(profile.infoBlock), 2), kAck);
        EXPECT_EQ(Ask(client, comport::kSetBaudRate, Baud(57600)), Baud(57600));
        EXPECT_EQ(client.Exchange(HeaderFrame(image.blocks, image.sum), 2), kAck);
        EXPECT_EQ(client.Exchange(DataFrame(image, 0), 2), kAck);
        client.SendData(DataFrame(image, 1));
        EXPECT_TRUE(client.WaitForClose());
    }

    // Sends a com-port request and waits for its answer; the answer's value.
    Bytes Ask(TelnetTestClient& client, std::uint8_t code, const Bytes& value)
    {
        const std::uint8_t answer = comport::ServerCode(code);
        const std::size_t before = client.CountComPort(answer);
        client.SendComPort(code, value);
        EXPECT_TRUE(client.WaitFor([&] { return client.CountComPort(answer) > before; }))
            << "no answer to com-port code " << int{code};
        return client.ComPort(answer).value_or(Bytes{});
    }

    PrinterProfile profile;
    FaultScript faults;
    ServerOptions options;
    std::ostream* log = nullptr;       // the simulator's log, when a test reads it
    std::vector<QueuedPrinter> queue;  // a queue of printers rather than the one, when not empty
    TechnicianPauses pauses;
    std::unique_ptr<BackgroundSim> sim;
};

// The lines of a log that mention `word`, the others let go as they come: a flood of requests
// writes a line for each. Read it once the server's thread has ended.
class LogLines final : public std::streambuf {
public:
    explicit LogLines(std::string word) : word_(std::move(word)) {}
    const std::vector<std::string>& Kept() const { return kept_; }

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            Put(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        for (std::streamsize i = 0; i < count; ++i) {
            Put(text[i]);
        }
        return count;
    }

private:
    void Put(char c)
    {
        if (c != '\n') {
            line_ += c;
            return;
        }
        if (line_.find(word_) != std::string::npos) {
            kept_.push_back(line_);
        }
        line_.clear();
    }

    std::string word_;
    std::string line_;
    std::vector<std::string> kept_;
};

const Bytes kIdentify = {0x1B, 0xC3};
// Long against how soon a newcomer follows a client's close, even on a loaded machine.
constexpr platform::Millis kTurnAwayMs = 3000;

QueuedPrinter Queued(std::string_view line)
{
    QueuedPrinter printer;
    std::string error;
    EXPECT_TRUE(ParseQueueLine(line, SimOptions{}, printer, error)) << error;
    return printer;
}

// Another printer came on since the client last forgot what it heard: CTS rose, which a client
// that watches the line hears as a change.
bool CtsRose(const TelnetTestClient& client)
{
    const Bytes rise = {comport::kModemCts | comport::kModemDeltaCts};
    return std::any_of(client.Events().begin(), client.Events().end(), [&](const auto& event) {
        const auto message = rfc2217::AsComPort(event);
        return message && message->code == comport::ServerCode(comport::kNotifyModemState) &&
               message->value == rise;
    });
}

std::string ModelIn(const Bytes& identifyReply)
{
    return identifyReply.size() >= 6
               ? std::string(identifyReply.begin() + 1, identifyReply.begin() + 6)
               : std::string();
}

TEST_F(SimServerTest, NegotiatesBinaryAndComPortRefusesTheRestAndNeverLoops)
{
    Start();
    TelnetTestClient client(sim->Port());
    ASSERT_TRUE(client.WaitFor([&] { return client.Raw().size() >= 9; }));
    EXPECT_EQ(client.Raw(), (Bytes{kIac, telnet::kWill, 0, kIac, telnet::kDo, 0, kIac, telnet::kDo,
                                   telnet::kOptionComPort}));
    client.Forget();

    client.Send({
        kIac, telnet::kDo,   0,  kIac, telnet::kWill, 0,
        kIac, telnet::kWill, 44,  // acknowledgements
        kIac, telnet::kWill, 3,   // suppress go-ahead: refused
        kIac, telnet::kDo,   1,   // echo: refused
        kIac, telnet::kDo,   44,  // the client may also ask us to speak the option
        kIac, telnet::kDo,   44,  // ...and asking twice gets one answer
        kIac, telnet::kDont, 0,   // binary from us: dropped, answered once
        kIac, telnet::kDont, 0,   //
        kIac, telnet::kWill, 0,   // already agreed: nothing to say
    });
    client.SendComPort(comport::kSignature, {});
    ASSERT_TRUE(client.WaitFor([&] { return client.ComPort(comport::ServerCode(0)).has_value(); }));

    // The com-port option agreed, the printer's CTS comes at once, unasked.
    Bytes expected = {kIac, telnet::kSb, 44, 107, comport::kModemCts, kIac, telnet::kSe};
    expected.insert(expected.end(), {kIac, telnet::kDont, 3, kIac, telnet::kWont, 1, kIac,
                                     telnet::kWill, 44, kIac, telnet::kWont, 0});
    const std::string_view signature = "KQ330 printer simulator";
    rfc2217::EncodeComPort(comport::ServerCode(0), Bytes(signature.begin(), signature.end()),
                           expected);
    EXPECT_EQ(client.Raw(), expected);
}

TEST_F(SimServerTest, BaudRateIsQueriedAndSetAndDecidesWhatThePrinterHears)
{
    Start();
    auto client = Connect();
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(0)), Baud(9600));
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(57600)), Baud(57600));
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(0)), Baud(57600));
    client->SendData(kIdentify);  // unheard: the printer listens at 9600
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(9600)), Baud(9600));
    EXPECT_EQ(Ask(*client, comport::kSetDataSize, {7}), Bytes{7});
    client->SendData(kIdentify);  // unheard: 7 data bits
    EXPECT_EQ(Ask(*client, comport::kSetDataSize, {8}), Bytes{8});
    EXPECT_EQ(client->Exchange(kIdentify, 7), sim->Printer().IdentifyReply());
    client->Drain(kQuietMs);
    EXPECT_EQ(client->Data(), sim->Printer().IdentifyReply());
}

// A server whose line cannot go faster answers a request above its fastest speed with that
// speed and runs the line at it; slower requests, and a query, are answered as asked.
TEST_F(SimServerTest, ASpeedAboveTheLinesFastestIsAnsweredWithTheFastest)
{
    options.maxSpeed = 19200;
    Start();
    auto client = Connect();
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(57600)), Baud(19200));
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(0)), Baud(19200));
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(9600)), Baud(9600));
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(19200)), Baud(19200));
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(115200)), Baud(19200));
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(9600)), Baud(9600));
    EXPECT_EQ(client->Exchange(kIdentify, 7), sim->Printer().IdentifyReply());
}

struct SettingCase {
    std::uint8_t code;
    std::uint8_t value;
    std::uint8_t answer;
};

TEST_F(SimServerTest, LineSettingsAreAnsweredWithTheValueInForce)
{
    Start();
    auto client = Connect();
    const SettingCase cases[] = {
        {comport::kSetDataSize, 0, 8},      {comport::kSetDataSize, 8, 8},
        {comport::kSetParity, 0, 1},        {comport::kSetParity, 1, 1},
        {comport::kSetStopSize, 0, 1},      {comport::kSetStopSize, 1, 1},
        {comport::kSetControl, 0, 1},       {comport::kSetControl, 1, 1},
        {comport::kSetControl, 7, 8},       {comport::kSetControl, 9, 9},
        {comport::kSetControl, 7, 9},       {comport::kSetControl, 8, 8},
        {comport::kSetControl, 10, 11},     {comport::kSetControl, 12, 12},
        {comport::kSetControl, 10, 12},     {comport::kSetControl, 11, 11},
        {comport::kSetControl, 4, 6},       {comport::kSetControl, 13, 14},
        {comport::kSetLineStateMask, 0, 0}, {comport::kPurgeData, 3, 3},
        {comport::kPurgeData, 1, 1},        {comport::kPurgeData, 2, 2},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Ask(*client, row.code, {row.value}), Bytes{row.answer})
            << "code " << int{row.code} << " value " << int{row.value};
    }
}

TEST_F(SimServerTest, ModemStateMaskIsEchoedThenTheStateFollowsAtOnce)
{
    Start();
    auto client = Connect();
    client->SendComPort(comport::kSetModemStateMask, {0xFF});
    const Bytes expected = {kIac, telnet::kSb, 44, 111, 0xFF, 0xFF, kIac,       telnet::kSe,
                            kIac, telnet::kSb, 44, 107, 0x10, kIac, telnet::kSe};
    ASSERT_TRUE(client->WaitFor([&] { return client->Raw().size() >= expected.size(); }));
    EXPECT_EQ(client->Raw(), expected);
}

TEST_F(SimServerTest, CtsChangesAreNotifiedAndTheStateCanBeAskedFor)
{
    Start();
    auto client = Connect();
    EXPECT_EQ(Ask(*client, comport::kNotifyModemState, {}), Bytes{0x10});

    sim->Post("off");
    ASSERT_TRUE(client->WaitFor([&] { return client->CountComPort(107) == 2; }));
    EXPECT_EQ(client->ComPort(107), Bytes{comport::kModemDeltaCts});
    EXPECT_EQ(Ask(*client, comport::kNotifyModemState, {}), Bytes{0x00});

    sim->Post("on");
    ASSERT_TRUE(client->WaitFor([&] { return client->CountComPort(107) == 4; }));
    EXPECT_EQ(client->ComPort(107), Bytes{comport::kModemCts | comport::kModemDeltaCts});

    // A client that watches CTS alone hears the change without the delta bit.
    EXPECT_EQ(Ask(*client, comport::kSetModemStateMask, {comport::kModemCts}), Bytes{0x10});
    sim->Post("off");
    ASSERT_TRUE(client->WaitFor([&] { return client->CountComPort(107) == 6; }));
    EXPECT_EQ(client->ComPort(107), Bytes{0x00});
}

TEST_F(SimServerTest, PoweredOffPrinterAnswersNothing)
{
    Start();
    auto client = Connect();
    sim->Post("off");
    ASSERT_TRUE(client->WaitFor([&] { return client->CountComPort(107) == 1; }));
    client->SendData(kIdentify);
    // The answer comes after the server has dealt with the identify sent before it.
    EXPECT_EQ(Ask(*client, comport::kNotifyModemState, {}), Bytes{0x00});
    sim->Post("on");
    ASSERT_TRUE(client->WaitFor([&] { return client->CountComPort(107) == 3; }));
    EXPECT_EQ(client->Exchange(kIdentify, 7), sim->Printer().IdentifyReply());
    client->Drain(kQuietMs);
    EXPECT_EQ(client->Data().size(), 7u);
}

TEST_F(SimServerTest, DataByte0xFFIsDoubledBothWays)
{
    Start();
    auto client = Connect();
    // The default information block holds 0xFF: it comes doubled, and goes back doubled in the
    // loader-entry frame, which the printer accepts only if it arrives intact.
    const Bytes reply = client->Exchange({0x1B, 0xC7}, 31);
    EXPECT_EQ(reply, sim->Printer().InformationReply());
    EXPECT_TRUE(Contains(client->Raw(), {0x00, kIac, kIac, 0x0D, 0x0A}));
    EXPECT_EQ(client->Exchange(LoaderEntryFrame(profile.infoBlock), 2), kAck);
}

TEST_F(SimServerTest, OneClientAtATimeAndTheNextIsServedAfterTheFirstLeaves)
{
    Start();
    auto first = Connect();
    TelnetTestClient second(sim->Port());
    EXPECT_TRUE(second.WaitForClose());
    EXPECT_EQ(first->Exchange(kIdentify, 7), sim->Printer().IdentifyReply());
    first->Close();

    auto third = Connect();
    EXPECT_EQ(third->Exchange(kIdentify, 7), sim->Printer().IdentifyReply());
}

// A one-client server slow to see a client leave: for a while after one has, a newcomer is let
// in and closed at once, as while one is connected; then it is served.
TEST_F(SimServerTest, NewClientsAreTurnedAwayForTheTimeAskedAfterOneLeaves)
{
    LogLines refusals("refused client");
    std::ostream logStream(&refusals);
    log = &logStream;
    options.refuseAfterClose = kTurnAwayMs;
    Start();
    auto first = Connect();
    const auto left = std::chrono::steady_clock::now();
    first->Close();

    TelnetTestClient second(sim->Port());
    EXPECT_TRUE(second.WaitForClose()) << "turned away as though the first were still there";
    ASSERT_LT(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(kTurnAwayMs))
        << "too slow a machine to tell";
    std::this_thread::sleep_until(left + std::chrono::milliseconds(kTurnAwayMs + 200));
    auto third = Connect();
    EXPECT_EQ(third->Exchange(kIdentify, 7), sim->Printer().IdentifyReply());
    Stop();
    ASSERT_EQ(refusals.Kept().size(), 1u);
    EXPECT_NE(refusals.Kept()[0].find("the port is in use (the last client left"),
              std::string::npos)
        << refusals.Kept()[0];
}

TEST_F(SimServerTest, CablePulledAtABlockDropsTheConnectionWhileThePrinterWaits)
{
    faults.dropAtBlock = 1;
    Start();
    const PaddedImage image = Pad(PatternImage(3 * 1020));
    auto client = Connect();
    UpdateUntilTheCableComesOff(*client, image);

    // The port keeps its speed across connections, and the loader still wants block 1.
    auto again = Connect();
    EXPECT_EQ(again->Exchange(DataFrame(image, 1), 2), kAck);
    EXPECT_EQ(again->Exchange(DataFrame(image, 2), 2), kAck);
    EXPECT_EQ(again->Exchange(EndFrame(), 2), kAck);
    Stop();
    EXPECT_TRUE(sim->Printer().Report().checked);
    EXPECT_EQ(sim->Printer().Image(), image.bytes);
}

// In a queue, a pulled cable ends the connection but not the port: the program connects again,
// the printer left in its loader is unplugged once it has been left alone, and the next printer
// of the queue answers on the same port.
TEST_F(SimServerTest, PulledCableInAQueueLeavesThePortToTheNextPrinter)
{
    queue = {Queued("--drop-at-block 1"), Queued("--model 10073")};
    // Long against how soon a client connects and hears the line's state, even on a loaded
    // machine, so that what follows is heard as changes.
    pauses.unplugAfter = 1000;
    pauses.plugGap = 500;
    Start();
    const PaddedImage image = Pad(PatternImage(3 * 1020));
    auto client = Connect();
    ASSERT_TRUE(WaitForCts(*client));
    UpdateUntilTheCableComesOff(*client, image);

    auto again = Connect();
    EXPECT_EQ(Ask(*again, comport::kSetBaudRate, Baud(9600)), Baud(9600));
    EXPECT_TRUE(again->WaitFor([&] { return CtsRose(*again); }));
    EXPECT_EQ(ModelIn(again->Exchange(kIdentify, 7)), "10073");
    Stop();
    Technician& technician = *sim->Queue();
    technician.Finish();
    EXPECT_EQ(technician.Plugged(), std::optional<std::size_t>(1));
    EXPECT_NE(technician.Summary()[0].find("loader entered once, cable pulled; blocks 1/3"),
              std::string::npos)
        << technician.Summary()[0];
}

// The console's plug, for a demonstration: the printer on the port comes off, and the one named
// comes on after the gap.
TEST_F(SimServerTest, PlugCommandPutsAnotherPrinterOnThePort)
{
    queue = {Queued("")};
    pauses.unplugAfter = 600000;
    pauses.plugGap = 300;
    Start();
    auto client = Connect();
    ASSERT_TRUE(WaitForCts(*client));
    EXPECT_EQ(ModelIn(client->Exchange(kIdentify, 7)), "10078");
    client->Forget();
    sim->Post("plug --model 10073");
    EXPECT_TRUE(client->WaitFor([&] { return CtsRose(*client); }));
    EXPECT_EQ(ModelIn(client->Exchange(kIdentify, 7)), "10073");
    Stop();
    EXPECT_EQ(sim->Queue()->Plugged(), std::optional<std::size_t>(1));
}

TEST_F(SimServerTest, PacedFrameTakesAtLeastItsTimeOnTheWire)
{
    Start(true);
    const PaddedImage image = Pad(PatternImage(1020));
    auto client = Connect();
    EXPECT_EQ(client->Exchange(LoaderEntryFrame(profile.infoBlock), 2), kAck);
    EXPECT_EQ(Ask(*client, comport::kSetBaudRate, Baud(57600)), Baud(57600));
    EXPECT_EQ(client->Exchange(HeaderFrame(image.blocks, image.sum), 2), kAck);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(client->Exchange(DataFrame(image, 0), 2), kAck);
    // 1024 bytes of 10 bits at 57600 bit/s take 177.8 ms before the printer can answer.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(170));
}

// A client that sends requests and never reads their answers: what the simulator holds for it
// passes its bound, paced (the requests wait for the line) or not (the answers wait for the
// socket), and it is dropped, saying so in its log, instead of growing without end. The next
// client is served as ever.
class UnreadClient : public SimServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnreadClient, IsDroppedBeyondTheBoundAndTheNextClientIsServed)
{
    LogLines dropped("client dropped");
    std::ostream logStream(&dropped);
    log = &logStream;
    Start(GetParam());
    auto flooder = Connect();
    // Far beyond the bound in requests, and in what the information command answers to them.
    EXPECT_TRUE(flooder->FloodUntilClosed({0x1B, 0xC7}, 16 * kClientQueueLimit));

    auto next = Connect();
    // A real host purges before it asks: half a request of the flood may wait in the printer.
    Ask(*next, comport::kPurgeData, {comport::kPurgeBoth});
    EXPECT_EQ(next->Exchange(kIdentify, 7), sim->Printer().IdentifyReply());
    Stop();
    ASSERT_EQ(dropped.Kept().size(), 1U);
    EXPECT_NE(dropped.Kept()[0].find("over the limit of " + std::to_string(kClientQueueLimit)),
              std::string::npos)
        << dropped.Kept()[0];
}

INSTANTIATE_TEST_SUITE_P(Server, UnreadClient, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Paced" : "Unpaced"; });

}  // namespace
}  // namespace brenvo::sim::test
