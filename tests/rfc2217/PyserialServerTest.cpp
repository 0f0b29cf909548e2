// The network port against the RFC 2217 server of python3-serial, in front of a fake port whose
// lines and settings the test reads and drives.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "DeviceTestSupport.h"
#include "PyserialFixture.h"
#include "platform/rfc2217/Rfc2217Device.h"

namespace brenvo::platform {
namespace {

using namespace std::chrono_literals;
using brenvo::testing::kEventWait;

// How late a CTS change may reach ModemStatus here. The program needs about 100 ms; the bound
// leaves room for a loaded machine, and the measured delay is printed for the record.
constexpr auto kCtsLimit = 1000ms;

class PyserialServer : public brenvo::testing::PyserialServerFixture {
protected:
    // Opens and configures at `baud`, as the serial link does on every open.
    std::unique_ptr<SerialDevice> OpenAt(std::uint32_t baud)
    {
        auto device = OpenRfc2217Device(*ParseNetworkPortUrl(url_));
        if (device && !device->Configure(baud)) {
            ADD_FAILURE() << "Configure(" << baud << ") refused";
        }
        return device;
    }
};

TEST_F(PyserialServer, OpenNegotiatesAndConfiguresTheLine)
{
    auto device = OpenAt(9600);
    ASSERT_TRUE(device);
    Expect("baud 9600");
    Expect("bytesize 8");
    Expect("parity N");
    Expect("stopbits 1");
    Expect("dtr 1");
    Expect("rts 1");
    EXPECT_FALSE(server_->WaitForPrefix("missing ", 0ms)) << server_->Transcript();
}

// The port list probes by opening and closing; the server must then take the real open.
TEST_F(PyserialServer, ProbeThenOpen)
{
    ASSERT_TRUE(OpenRfc2217Device(*ParseNetworkPortUrl(url_)));
    Expect("closed");
    auto device = OpenAt(9600);
    ASSERT_TRUE(device);
}

TEST_F(PyserialServer, DataBothWaysKeepsEveryByteValue)
{
    auto device = OpenAt(115200);
    ASSERT_TRUE(device);
    const auto bytes = brenvo::testing::AwkwardBytes();
    ASSERT_TRUE(device->Write(bytes.data(), bytes.size()));
    // The server prints what it received in pieces as TCP delivered them; join them.
    std::string received;
    const auto expected = brenvo::testing::Hex(bytes);
    while (received.size() < expected.size()) {
        const auto line = server_->WaitForPrefix("data ", kEventWait);
        ASSERT_TRUE(line) << "got " << received;
        received += line->substr(5);
    }
    EXPECT_EQ(received, expected);

    server_->WriteLine("send " + expected);
    EXPECT_EQ(brenvo::testing::ReadBytes(*device, bytes.size(), kEventWait), bytes);
}

TEST_F(PyserialServer, SpeedChangeAndRefusedSpeed)
{
    auto device = OpenAt(9600);
    ASSERT_TRUE(device);
    Expect("baud 9600");
    ASSERT_TRUE(device->Configure(115200));
    Expect("baud 115200");

    Command("reject 57600");
    EXPECT_FALSE(device->Configure(57600));
    // The refused speed leaves the line as it was, and the port still works.
    EXPECT_FALSE(server_->WaitForPrefix("baud 57600", 200ms));
    ASSERT_TRUE(device->Configure(230400));
    Expect("baud 230400");
}

TEST_F(PyserialServer, PurgeAndRts)
{
    auto device = OpenAt(9600);
    ASSERT_TRUE(device);
    Expect("rts 1");
    EXPECT_TRUE(device->Purge());
    Expect("purge in");
    Expect("purge out");
    EXPECT_TRUE(device->SetRts(false));
    Expect("rts 0");
    EXPECT_TRUE(device->SetRts(true));
    Expect("rts 1");
}

// Bytes that arrived before a purge are gone after it; bytes after it are kept.
TEST_F(PyserialServer, PurgeDropsWhatCameBefore)
{
    auto device = OpenAt(9600);
    ASSERT_TRUE(device);
    server_->WriteLine("send 0102");
    ASSERT_EQ(brenvo::testing::ReadBytes(*device, 1, kEventWait).size(), 1u);
    EXPECT_TRUE(device->Purge());
    server_->WriteLine("send 0304");
    EXPECT_EQ(brenvo::testing::ReadBytes(*device, 2, kEventWait),
              (std::vector<std::uint8_t>{0x03, 0x04}));
}

TEST_F(PyserialServer, CtsChangesReachModemStatus)
{
    auto device = OpenAt(9600);
    ASSERT_TRUE(device);
    ASSERT_TRUE(brenvo::testing::WaitForCts(*device, false, kCtsLimit));
    for (const bool raised : {true, false, true, false}) {
        Command(raised ? "cts 1" : "cts 0");
        const auto took = brenvo::testing::WaitForCts(*device, raised, kCtsLimit);
        ASSERT_TRUE(took) << "CTS " << raised << " not seen";
        RecordProperty(raised ? "cts_up_ms" : "cts_down_ms", static_cast<int>(took->count()));
        std::printf("CTS %s seen after %d ms\n", raised ? "up" : "down",
                    static_cast<int>(took->count()));
    }
}

TEST_F(PyserialServer, DroppedConnectionFailsRead)
{
    auto device = OpenAt(9600);
    ASSERT_TRUE(device);
    server_->Kill();
    std::uint8_t byte = 0;
    std::size_t got = 0;
    ReadStatus status = ReadStatus::Timeout;
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (status == ReadStatus::Timeout && std::chrono::steady_clock::now() < deadline) {
        status = device->Read(&byte, 1, 100, got);
    }
    EXPECT_EQ(status, ReadStatus::Failed);
    EXPECT_EQ(device->Read(&byte, 1, 0, got), ReadStatus::Failed);
    EXPECT_FALSE(device->ModemStatus());
    EXPECT_FALSE(device->Configure(9600));
}

}  // namespace
}  // namespace brenvo::platform
