#pragma once
// The controls that the printer watcher changes. Every call is made on the UI thread (the
// watcher hands each one over and waits for it), in the order of the watcher's steps.

namespace brenvo {

enum class LedColour { Yellow, Red, Green };

class WatcherView {
public:
    virtual ~WatcherView() = default;
    virtual void SetLed(LedColour colour) = 0;  // copies the holder's picture into Led
    virtual void EnableTimer() = 0;             // TimerNoImpr.Enabled := true
    virtual void ShowVersion() = 0;             // lbVersion := version (+ "(CONV)"), btEnviar on
    virtual void ClearVersion() = 0;            // lbVersion := "", btEnviar off
};

}  // namespace brenvo
