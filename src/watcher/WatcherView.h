#pragma once
// The controls that the printer watcher changes. Every call is made on the UI thread (the
// watcher hands each one over and waits for it), in the order of the watcher's steps.

namespace brenvo {

enum class LedColour { Yellow, Red, Green };

class WatcherView {
public:
    virtual ~WatcherView() = default;
    // Puts that colour's picture into Led; the blink timer shows or hides it.
    virtual void SetLed(LedColour colour) = 0;
    // Starts the blink timer unless it runs already, so that its phase is kept.
    virtual void EnableTimer() = 0;
    // Shows the identified printer's version in lbVersion, with "(CONV)" for a printer the
    // update converts, and lets the user press "Atualizar".
    virtual void ShowVersion() = 0;
    // Empties lbVersion and disables "Atualizar": there is no printer to update.
    virtual void ClearVersion() = 0;
};

}  // namespace brenvo
