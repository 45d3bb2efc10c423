#pragma once

// The command the installer puts under the machine's Run key: the client's
// program followed by the connection the administrator preset through the
// package's public properties. Free of Windows headers, so the rules can be
// read and tested on their own.

#include <optional>
#include <string>
#include <string_view>

namespace vestrel::setup {

// The public properties of the package, as msiexec received them; an empty
// value is a property that was not given.
struct Preset {
    std::wstring serverUrl; // SERVER_URL
    std::wstring zone;      // ZONE
    std::wstring token;     // TOKEN
    std::wstring readOnly;  // READONLY: 1/yes/true, 0/no/false
};

// One argument quoted so that the system's command-line splitting (and the
// C runtime's) hands it back unchanged: spaces, tabs, quotes and backslashes
// before a quote survive.
std::wstring quoteArgument(std::wstring_view argument);

// Why the preset cannot become a command, naming the property (never its
// value, which may be the token): a control character, which the client
// refuses at start, or a READONLY that is neither yes nor no.
std::optional<std::wstring> presetProblem(const Preset& preset);

// True when the administrator gave none of the properties.
bool presetEmpty(const Preset& preset);

// `program` quoted, then --server_url=, --zone=, --token= and --readonly (or
// --no-readonly) for each property that was given, each one argument.
std::wstring autoStartCommand(std::wstring_view program, const Preset& preset);

} // namespace vestrel::setup
