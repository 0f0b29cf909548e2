#pragma once
// One Qt application object per test suite: Qt allows one at a time, and a suite that opens
// widgets or runs a loop needs it. GoogleTest rather than QtTest, because QtTest's watchdog
// thread gives ThreadSanitizer false reports inside a Qt that is not built with it.

#include <memory>

#include <gtest/gtest.h>

namespace brenvo::platform::testing {

template <typename App, typename Base = ::testing::Test>
class WithQtApplication : public Base {
protected:
    static void SetUpTestSuite() { Application() = std::make_unique<App>(Argc(), Argv()); }
    static void TearDownTestSuite() { Application().reset(); }

private:
    // Qt keeps references to both for the life of the application object.
    static int& Argc()
    {
        static int argc = 1;
        return argc;
    }
    static char** Argv()
    {
        static char name[] = "brenvo-test";
        static char* argv[] = {name, nullptr};
        return argv;
    }
    static std::unique_ptr<App>& Application()
    {
        static std::unique_ptr<App> app;
        return app;
    }
};

}  // namespace brenvo::platform::testing
