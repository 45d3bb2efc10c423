/*
 * Turns the administrator's preset into the command line for the Run key. presetProblem rejects a
 * preset that holds a control character, or whose READONLY is neither a yes word nor a no word.
 * autoStartCommand quotes the program and adds one quoted argument for each property that is not
 * empty. The yes and no words match in any case, so the check and the builder read READONLY the
 * same way.
 */
#include "autostart_command.h"

#include <algorithm>
#include <array>
#include <cwctype>

namespace vestrel::setup {
namespace {

std::wstring lowered(std::wstring_view text) {
    std::wstring out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return out;
}

bool isYes(std::wstring_view value) {
    const std::wstring v = lowered(value);
    return v == L"1" || v == L"yes" || v == L"true";
}

bool isNo(std::wstring_view value) {
    const std::wstring v = lowered(value);
    return v == L"0" || v == L"no" || v == L"false";
}

// Tab, line breaks and every other character below space count, as does DEL.
bool holdsControlCharacter(std::wstring_view value) {
    return std::any_of(value.begin(), value.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f; });
}

} // namespace

std::wstring quoteArgument(std::wstring_view argument) {
    // A non-empty argument with no whitespace and no quote is returned as it is, backslashes
    // included. An empty argument falls through and becomes "".
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is
        // doubled and the quote escaped.
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows: the backslashes before it are doubled.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::optional<std::wstring> presetProblem(const Preset& preset) {
    const std::array<std::pair<const wchar_t*, const std::wstring*>, 4> values{{
        {L"SERVER_URL", &preset.serverUrl},
        {L"ZONE", &preset.zone},
        {L"TOKEN", &preset.token},
        {L"READONLY", &preset.readOnly},
    }};
    for (const auto& [name, value] : values) {
        // The first property in the order above that fails is the one named.
        if (holdsControlCharacter(*value))
            return std::wstring(name) +
                   L" holds a line break or another control character; the client would "
                   L"refuse to start with it";
    }
    // An empty READONLY passes here and later adds no flag.
    if (!preset.readOnly.empty() && !isYes(preset.readOnly) && !isNo(preset.readOnly))
        return std::wstring(L"READONLY is neither 1 (yes) nor 0 (no)");
    return std::nullopt;
}

bool presetEmpty(const Preset& preset) {
    return preset.serverUrl.empty() && preset.zone.empty() && preset.token.empty() &&
           preset.readOnly.empty();
}

std::wstring autoStartCommand(std::wstring_view program, const Preset& preset) {
    std::wstring command = quoteArgument(program);
    const auto add = [&command](std::wstring_view option, const std::wstring& value) {
        if (value.empty())
            return;
        // "--option=value" as one argument: a value that starts with dashes
        // is never taken for an option of its own.
        command += L' ';
        command += quoteArgument(std::wstring(option) + L'=' + value);
    };
    add(L"--server_url", preset.serverUrl);
    // With program C:\Program Files\c.exe and only ZONE set to a b, the command is "C:\Program
    // Files\c.exe" "--zone=a b".
    add(L"--zone", preset.zone);
    add(L"--token", preset.token);
    // A READONLY that is empty adds neither flag.
    if (isYes(preset.readOnly))
        command += L" --readonly";
    else if (isNo(preset.readOnly))
        command += L" --no-readonly";
    return command;
}

} // namespace vestrel::setup
