#pragma once
// Lets the normal event loop run the steps that workers hand to the UI thread, so that a hand-off
// is served while the UI thread sits idle in its loop and not only inside WorkerThread::WaitFor().

#include <QObject>
#include <QSocketNotifier>

#include "platform/UiThread.h"

namespace brenvo::platform {

class QtUiBridge : public QObject {
public:
    // Created on the UI thread, after the application object and before any worker starts;
    // `ui` outlives it.
    explicit QtUiBridge(UiThread& ui, QObject* parent = nullptr);

private:
    UiThread& ui_;
    QSocketNotifier notifier_;
};

}  // namespace brenvo::platform
