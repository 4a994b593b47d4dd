// The start of the small window programs of the desktop tests: a main window on the desktop
// that runs one step of the test's own once it has been shown.
#pragma once

#include <glib.h>

#include <string>

// The file the program was given, for its step to write into.
extern std::string WindowProgramOutput;

// Opens the main window, runs `step` 300 ms after it is shown and runs until the window is
// closed. Returns 2 without the output file's argument, 3 when the window cannot open.
int RunWindowProgram(int argc, char** argv, GSourceFunc step);
