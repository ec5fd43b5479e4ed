#pragma once
// The console as the program sees it: its arguments as UTF-8 and a UTF-8 output stream.

#include <string>
#include <vector>

namespace pxk::console {

// The process's arguments as UTF-8 text, the program's path first. On Windows they are taken
// from the wide command line (argv is in the ANSI code page there); elsewhere argv as given.
std::vector<std::string> arguments(int argc, char** argv);

// Makes the console show the program's UTF-8 output as such until the program exits, and the
// standard streams pass every byte unchanged (Windows); nothing elsewhere.
void use_utf8_output();

}  // namespace pxk::console
