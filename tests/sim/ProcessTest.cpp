// The simulator as a program: started as a child process, found through the URL on its first
// line, driven over a raw socket with just enough telnet, and judged by its exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedHost.h"
#include "TelnetTestClient.h"

extern char** environ;

namespace brenvo::sim::test {
namespace {

namespace telnet = platform::rfc2217::telnet;
namespace comport = platform::rfc2217::comport;

class SimProcess {
public:
    ~SimProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {in_, out_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool Start(const std::vector<std::string>& args)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::vector<std::string> all = {KQ330_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&pid_, KQ330_SIM_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        if (spawned != 0) {
            pid_ = -1;
        }
        return spawned == 0;
    }

    // The next line of standard output, or nothing if none comes in time.
    std::optional<std::string> ReadLine()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
                std::string line = buffered_.substr(0, newline);
                buffered_.erase(0, newline + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            ReadSome(kPollSliceMs);
        }
    }

    void Write(const std::string& text)
    {
        // Whether the simulator took the text shows in what it does next, which the tests check.
        [[maybe_unused]] const ssize_t written = ::write(in_, text.data(), text.size());
    }
    void Signal(int signal) { ::kill(pid_, signal); }

    // Its exit status once it has ended by itself, or nothing if it does not in time (it is then
    // killed by the destructor).
    std::optional<int> Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (ReadSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ReadSome(kPollSliceMs);
        }
        return std::nullopt;
    }

    const std::string& Rest() const { return buffered_; }

private:
    bool ReadSome(int timeoutMs)
    {
        pollfd pfd{out_, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) {
            return false;
        }
        char buffer[1024];
        const auto got = ::read(out_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        buffered_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kq330-sim-XXXXXX");
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Starts the program, reads its URL and connects; the client has answered the negotiation.
std::unique_ptr<TelnetTestClient> StartAndConnect(SimProcess& sim, std::vector<std::string> args,
                                                  const TempDir& dir)
{
    args.push_back("--log");
    args.push_back(dir / "log");
    EXPECT_TRUE(sim.Start(args));
    const auto url = sim.ReadLine();
    const std::string prefix = "rfc2217://127.0.0.1:";
    if (!url || url->rfind(prefix, 0) != 0) {
        ADD_FAILURE() << "no URL on the first line: " << url.value_or("(nothing)");
        return nullptr;
    }
    const int port = std::atoi(url->c_str() + prefix.size());
    EXPECT_GT(port, 0);
    auto client = std::make_unique<TelnetTestClient>(static_cast<std::uint16_t>(port));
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

TEST(SimProcessTest, PrintsItsUrlAnswersIdentifyAndEndsCleanlyOnSigterm)
{
    TempDir dir;
    SimProcess sim;
    auto client = StartAndConnect(sim, {}, dir);
    ASSERT_TRUE(client);
    const Bytes reply = client->Exchange({0x1B, 0xC3}, 7);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), std::string("I10078\0", 7));

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), std::optional<int>(1));
    EXPECT_NE(sim.Rest().find("summary: no transfer"), std::string::npos) << sim.Rest();
    std::ifstream log(dir / "log");
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("ms] rx identify: 1B C3"), std::string::npos) << text;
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
    SimProcess sim;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--interface", "2", "--save", dir / "image"});
    auto client = StartAndConnect(sim, args, dir);
    ASSERT_TRUE(client);
    const PaddedImage image = Pad(PatternImage(2500));
    switch (GetParam().script) {
        case HostScript::None:
            sim.Write("quit\n");
            break;
        case HostScript::Update:
            RunUpdate(*client, image, image.sum);
            break;
        case HostScript::UpdateWrongSum:
            RunUpdate(*client, image, static_cast<std::uint16_t>(image.sum ^ 0x0100));
            break;
    }
    EXPECT_EQ(sim.Wait(), std::optional<int>(GetParam().status)) << sim.Rest();
    if (GetParam().script == HostScript::Update) {
        std::ifstream file(dir / "image", std::ios::binary);
        const Bytes saved{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(saved, image.bytes);
        EXPECT_NE(sim.Rest().find("image checked"), std::string::npos) << sim.Rest();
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

TEST(SimProcessTest, WrongCommandLineExitsWithUsageStatus)
{
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--nak-block", "3:9"}));
    EXPECT_EQ(sim.Wait(), std::optional<int>(2));
}

}  // namespace
}  // namespace brenvo::sim::test
