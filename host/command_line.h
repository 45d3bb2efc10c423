#pragma once

#include <string>
#include <vector>

namespace vestrel {

// The process's arguments after the program name, as UTF-8 strings (on Linux
// the bytes the system handed over, which desktop sessions give in UTF-8).
std::vector<std::string> commandLineArguments(int argc, char** argv);

} // namespace vestrel
