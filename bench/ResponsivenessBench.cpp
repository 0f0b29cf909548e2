// How soon the window answers the user, in-process over the whole program wired as it runs for a
// technician, against the simulated printer on a network port: a port change with no printer and
// with a ready one, closing the window, and the answer to a posted paint while an update runs
// (its long pauses are served by the ServingClock). Prints a Markdown table; passes or fails
// nothing. Run with QT_QPA_PLATFORM=offscreen.

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchTime.h"
#include "SimulatedPrinter.h"
#include "app/Program.h"
#include "ui/FormLayout.h"

namespace brenvo::bench {

using app::Program;

using ui::FormLayoutLeHe;
using ui::TfmMain;

using variants::VariantLeHe;

namespace {

constexpr int kPatienceMs = 30000;
constexpr int kPortChanges = 8;
// Long enough after a change for the new watcher to have started and looked at CTS once.
constexpr int kSettleMs = 1500;
constexpr std::chrono::milliseconds kPaintEvery{40};

struct Summary {
    std::string what;
    std::vector<double> ms;
};

void PrintRow(Summary row)
{
    std::sort(row.ms.begin(), row.ms.end());
    if (row.ms.empty()) {
        std::printf("| %s | 0 | - | - | - |\n", row.what.c_str());
        return;
    }
    const double median = row.ms[row.ms.size() / 2];
    const double p99 = row.ms[std::min(row.ms.size() - 1, row.ms.size() * 99 / 100)];
    std::printf("| %s | %zu | %.2f | %.2f | %.2f |\n", row.what.c_str(), row.ms.size(), median, p99,
                row.ms.back());
}

template <typename F>
double Time(F&& work)
{
    const auto start = SteadyClock::now();
    work();
    return MillisBetween(start, SteadyClock::now());
}

bool Ready(Program& program, TfmMain& window)
{
    return program.session.PrinterReady() && window.btEnviar->isEnabled() &&
           !window.lbVersion->text().isEmpty();
}

int Run()
{
    brenvo::testing::SimulatedCom1 sim;
    if (const std::string error = sim.Start(); !error.empty()) {
        std::fprintf(stderr, "bench_responsiveness: %s\n", error.c_str());
        return 1;
    }
    // The true pauses: what the window must stay alive through is measured.
    platform::SystemClock time;
    Program program(
        VariantLeHe(), FormLayoutLeHe(), sim.Environment(),
        [](const platform::MessageBoxRequest& r) {
            return r.buttons == platform::MsgButtons::YesNo ? platform::MsgResult::Yes
                                                            : platform::MsgResult::Ok;
        },
        time);
    program.context.endApplication = [] {};
    auto window = std::make_unique<TfmMain>(program.context);
    window->show();
    auto waitReady = [&] {
        // Ready, and then long enough that the identification is over.
        const bool ok = QTest::qWaitFor([&] { return Ready(program, *window); }, kPatienceMs);
        QTest::qWait(kSettleMs);
        return ok;
    };

    std::vector<Summary> rows;
    if (!waitReady()) {
        std::fprintf(stderr, "bench_responsiveness: the printer was never recognised\n");
        return 1;
    }
    Summary ready{"port change, ready printer", {}};
    for (int i = 0; i < kPortChanges; ++i) {
        ready.ms.push_back(Time([&] { window->cbPortaChange(); }));
        // The ready flag outlives a port change; the version shown again is what says that the
        // new watcher's identification is over, so that the next change does not meet it.
        window->lbVersion->clear();
        waitReady();
    }

    sim.printer.Post("off");
    if (!QTest::qWaitFor([&] { return !program.session.PrinterReady(); }, kPatienceMs)) {
        std::fprintf(stderr, "bench_responsiveness: the printer was never lost\n");
        return 1;
    }
    QTest::qWait(kSettleMs);
    Summary absent{"port change, no printer", {}};
    for (int i = 0; i < kPortChanges; ++i) {
        absent.ms.push_back(Time([&] { window->cbPortaChange(); }));
        QTest::qWait(kSettleMs);
    }
    rows.push_back(absent);
    rows.push_back(ready);

    sim.printer.Post("on");
    waitReady();
    rows.push_back({"window close, ready printer", {Time([&] {
                        window->close();
                        window.reset();
                    })}});

    window = std::make_unique<TfmMain>(program.context);
    window->show();
    waitReady();
    // A paint posted from another thread, as the system posts one, answered on the UI thread.
    Summary paint{"posted paint during an update", {}};
    std::mutex mutex;
    std::atomic<bool> updating{true};
    std::thread poster([&] {
        while (updating.load()) {
            const auto posted = SteadyClock::now();
            QMetaObject::invokeMethod(
                window.get(),
                [&, posted] {
                    window->repaint();
                    const std::lock_guard lock(mutex);
                    paint.ms.push_back(MillisBetween(posted, SteadyClock::now()));
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(kPaintEvery);
        }
    });
    window->btEnviarClick();
    updating = false;
    poster.join();
    QCoreApplication::processEvents();
    rows.push_back(paint);

    std::printf("| what | samples | median ms | p99 ms | max ms |\n|---|---|---|---|---|\n");
    for (auto& row : rows) {
        PrintRow(std::move(row));
    }
    window.reset();
    sim.printer.Stop();
    return 0;
}

}  // namespace
}  // namespace brenvo::bench

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return brenvo::bench::Run();
}
