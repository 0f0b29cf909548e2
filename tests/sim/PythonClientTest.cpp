// Another program's RFC 2217 client against the simulator: Debian's python3-serial, opened with
// its default options, as a technician's own script would open it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "BackgroundSim.h"
#include "ChildProcess.h"

namespace brenvo::sim::test {
namespace {

using brenvo::testing::ChildProcess;
using brenvo::testing::kPython;

// Python starts slowly on a loaded machine; a passing test never waits this out.
constexpr std::chrono::milliseconds kPatience{20000};

// Opens the URL with default options, then answers one line of standard input at a time:
// "cts" prints the line as the client sees it, "wait VALUE" prints it once it reads VALUE,
// "identify" prints the identify reply in hex. Errors are printed, not raised, so the test
// shows them.
constexpr const char* kClientScript = R"(
import sys, time
try:
    import serial
    port = serial.serial_for_url(sys.argv[1], timeout=2)
    print('open', flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[0] == 'cts':
            print('cts', port.cts, flush=True)
        elif words[0] == 'wait':
            end = time.monotonic() + 10
            while str(port.cts) != words[1] and time.monotonic() < end:
                time.sleep(0.02)
            print('cts', port.cts, flush=True)
        elif words[0] == 'identify':
            port.write(b'\x1b\xc3')
            print('reply', port.read(7).hex(), flush=True)
except Exception as error:
    print('error', error, flush=True)
)";

class SimPythonClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!brenvo::testing::PythonHasSerial()) {
            GTEST_SKIP() << kPython << " lacks the serial module (Debian package python3-serial)";
        }
        std::string error;
        ASSERT_TRUE(sim.Start(error)) << error;
    }

    // The next line of the client's that starts with one of its answers.
    std::string Ask(ChildProcess& client, const std::string& request)
    {
        client.WriteLine(request);
        const auto line = client.WaitForLine(
            [](const std::string& l) {
                return l.rfind("cts ", 0) == 0 || l.rfind("reply ", 0) == 0 ||
                       l.rfind("error ", 0) == 0;
            },
            kPatience);
        return line.value_or("(no answer) " + client.Transcript());
    }

    BackgroundSim sim;
};

TEST_F(SimPythonClientTest, DefaultClientReadsCtsFollowsItAndExchangesData)
{
    ChildProcess client({kPython, "-c", kClientScript, sim.Url()});
    ASSERT_TRUE(client.Running());
    const auto opened =
        client.WaitForLine([](const std::string& l) { return !l.empty(); }, kPatience);
    ASSERT_EQ(opened, std::optional<std::string>("open")) << client.Transcript();

    ASSERT_EQ(Ask(client, "cts"), "cts True");
    sim.Post("off");
    EXPECT_EQ(Ask(client, "wait False"), "cts False");
    sim.Post("on");
    EXPECT_EQ(Ask(client, "wait True"), "cts True");
    // "I10078" and a NUL: the printer answers a client that set the line up its own way.
    EXPECT_EQ(Ask(client, "identify"), "reply 49313030373800");
}

}  // namespace
}  // namespace brenvo::sim::test
