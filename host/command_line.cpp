#include "command_line.h"

namespace vestrel {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc && argv; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    return arguments;
}

} // namespace vestrel
