#pragma once
// The controls that the printer watcher changes. Every call is made on the UI thread (the
// watcher hands each one over and waits for it), in the order of the watcher's steps.

#include <string>

namespace brenvo {

enum class LedColour { Yellow, Red, Green };

class WatcherView {
public:
    virtual ~WatcherView() = default;
    // Puts that colour's picture into Led; the blink timer shows or hides it.
    virtual void SetLed(LedColour colour) = 0;
    // Starts the blink timer unless it runs already, so that its phase is kept.
    virtual void EnableTimer() = 0;
    // Shows the identified printer's version in lbVersion (`version`, with "(CONV)" for a
    // printer the update converts) and lets the user press "Atualizar". The watcher reads the
    // text on its own thread, so that the UI thread never takes the exchange lock for it: the
    // update command holds that lock on the UI thread while its waits serve the window.
    virtual void ShowVersion(const std::string& version) = 0;
    // Empties lbVersion and disables "Atualizar": there is no printer to update.
    virtual void ClearVersion() = 0;
};

}  // namespace brenvo
