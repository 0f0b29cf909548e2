#pragma once
// Tests that run python3-serial's RFC 2217 server in front of a fake port whose lines and
// settings they read and drive (pyserial_port_server.py describes its commands).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace brenvo::testing {

inline constexpr const char* kPython = "/usr/bin/python3";
// Generous bounds for a loaded two-core machine; none of them is waited out when all is well.
inline constexpr std::chrono::milliseconds kServerStart{20000};
inline constexpr std::chrono::milliseconds kEventWait{5000};

inline bool PythonHasSerial()
{
    if (!IsExecutable(kPython)) {
        return false;
    }
    ChildProcess probe({kPython, "-c", "import serial.rfc2217; print('ok')"});
    return probe.WaitForPrefix("ok", kServerStart).has_value();
}

class PyserialServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PythonHasSerial()) {
            GTEST_SKIP() << kPython << " lacks the serial module (Debian package python3-serial)";
        }
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kPython, BRENVO_RFC2217_TEST_DIR "/pyserial_port_server.py"});
        const auto listening = server_->WaitForPrefix("listening ", kServerStart);
        ASSERT_TRUE(listening) << server_->Transcript();
        url_ = "rfc2217://127.0.0.1:" + listening->substr(10);
    }

    // Waits for the server to print exactly `line`.
    void Expect(const std::string& line)
    {
        EXPECT_TRUE(
            server_->WaitForLine([&](const std::string& l) { return l == line; }, kEventWait))
            << "no \"" << line << "\" in:\n"
            << server_->Transcript();
    }

    // Has the server carry out a command and waits until it has.
    void Command(const std::string& command)
    {
        server_->WriteLine(command);
        Expect("done " + command);
    }

    std::unique_ptr<ChildProcess> server_;
    std::string url_;
};

}  // namespace brenvo::testing
