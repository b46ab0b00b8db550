#pragma once
// The native window "main", when the program has a display. The shell and the commands reach
// it through this interface; without a display there is none and those requests do nothing.
// Every call is made on the main thread.

#include "result.hpp"

namespace kelvarin::shell {

class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    // Begins moving the window with the pointer (the page's drag regions).
    virtual Result<void> start_dragging() = 0;
};

}  // namespace kelvarin::shell
