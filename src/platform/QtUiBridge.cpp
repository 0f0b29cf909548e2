#include "platform/QtUiBridge.h"

namespace brenvo::platform {

QtUiBridge::QtUiBridge(UiThread& ui, QObject* parent)
    : QObject(parent), ui_(ui), notifier_(ui.EventFd(), QSocketNotifier::Read, this)
{
    // The event fd stays readable while steps wait, and ServePending() clears it once the queue
    // is empty, so one activation serves everything and the loop does not spin.
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { ui_.ServePending(); });
}

}  // namespace brenvo::platform
