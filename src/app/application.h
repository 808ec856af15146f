#pragma once

namespace flicklet {

// Runs the program: builds the application object and the controller, runs
// the event loop and returns its result (-1 after an uncaught exception).
int runApplication(int argc, char** argv);

}  // namespace flicklet
