#pragma once

// What the host programs of every platform share: the diagnostics report and
// the start of the application on Qt's event loop. The platform's entry point
// does what only it can do (single instance, console, display) before.

#include <functional>

namespace vestrel::host {

// Whether "--diagnostics" is among the arguments (argv[0] is the program).
bool diagnosticsAsked(int argc, char* argv[]);

// Prints the report on the data folder and returns the exit code: no display,
// no tray, and the single-instance name is only looked at, never taken.
int runDiagnostics(int argc, char* argv[], std::function<bool()> otherInstanceRunning);

struct ApplicationHooks {
    // Called once the application object and the host window exist, before
    // the application starts.
    std::function<void()> started;
    // Called right after the launch arguments have been copied.
    std::function<void(int argc, char* argv[])> argumentsCopied;
};

// Makes the application object and the hidden top-level window, registers the
// system proxy resolver, starts the application with the arguments Qt leaves
// in argv (UTF-8) and runs the event loop until the application quits.
int runApplication(int& argc, char* argv[], const ApplicationHooks& hooks);

// Tells the running application that the machine woke from sleep.
void notifyResumedFromSleep();

} // namespace vestrel::host
