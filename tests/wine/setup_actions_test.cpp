// The installer package's rules under Wine: the Run command it writes splits,
// by the system's own rules, into exactly the arguments the administrator
// gave; and the data folder's rights let every local user's client write it.

#include "autostart_command.h"
#include "command_line_win.h"
#include "data_folder_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <aclapi.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vestrel::setup::Preset;

// Splits a command as CreateProcess hands it to a program (the client takes
// its arguments through the same conversion).
std::vector<std::string> split(const std::wstring& command) {
    return vestrel::win32::commandLineArguments(command.c_str());
}

std::string utf8(const std::wstring& text) {
    return vestrel::win32::utf8FromUtf16(text.c_str());
}

TEST(SetupRules, QuotedArgumentsComeBackUnchanged) {
    const std::vector<std::wstring> values{
        L"https://alerts.example",
        L"https://alerts.example/a path/",
        L"https://alerts.example/?q=\"quoted\"",
        L"\"",
        L"\\\"",
        L"ends with a backslash\\",
        L"ends with two\\\\",
        L"C:\\Program Files\\x\\",
        L"tab\tinside",
        L"",
        L"--token",
        L"zone \u00e9t\u00e9 \u6771",
    };
    for (const std::wstring& value : values) {
        const std::wstring command =
            L"\"C:\\Program Files\\Vestrel\\client.exe\" " + vestrel::setup::quoteArgument(value);
        EXPECT_THAT(split(command), ElementsAre(utf8(value))) << utf8(command);
    }
}

TEST(SetupRules, RunCommandCarriesEachGivenPropertyAsOneArgument) {
    const std::wstring program = L"C:\\Program Files\\Vestrel\\Desktop Notification\\client.exe";
    struct Case {
        Preset preset;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases{
        {{}, {}},
        {{L"https://alerts.example", L"Z1", L"T", L"1"},
         {"--server_url=https://alerts.example", "--zone=Z1", "--token=T", "--readonly"}},
        {{L"https://a.example/x \"y\" z\\", L"", L"", L"no"},
         {"--server_url=https://a.example/x \"y\" z\\", "--no-readonly"}},
        {{L"", L"--token", L"", L""}, {"--zone=--token"}},
        {{L"", L"", L"se cret\"", L"TRUE"}, {"--token=se cret\"", "--readonly"}},
    };
    for (const Case& c : cases) {
        const std::wstring command = vestrel::setup::autoStartCommand(program, c.preset);
        EXPECT_THAT(split(command), ElementsAreArray(c.arguments)) << utf8(command);
        EXPECT_EQ(command.rfind(L"\"" + program + L"\"", 0), 0u) << utf8(command);
    }
}

TEST(SetupRules, PresetsTheClientWouldRefuseAreNamed) {
    EXPECT_FALSE(vestrel::setup::presetProblem({L"https://a.example", L"Z", L"T", L"0"}));
    EXPECT_FALSE(vestrel::setup::presetProblem({}));
    const auto lineBreak = vestrel::setup::presetProblem({L"", L"demo\nreadonly: true", L"", L""});
    ASSERT_TRUE(lineBreak);
    EXPECT_EQ(lineBreak->rfind(L"ZONE ", 0), 0u);
    const auto tokenProblem = vestrel::setup::presetProblem({L"", L"", L"se\x01cret", L""});
    ASSERT_TRUE(tokenProblem);
    EXPECT_EQ(tokenProblem->find(L"se\x01cret"), std::wstring::npos) << "the token is not echoed";
    EXPECT_TRUE(vestrel::setup::presetProblem({L"", L"", L"", L"maybe"}));
}

// Wine keeps no access lists on files (it answers with one made from the
// Unix mode bits), so the entry is checked as built, and the folder only for
// the call succeeding.
TEST(SetupRules, DataFolderRightsLetUsersModifyAndAreInherited) {
    DWORD status = 0;
    const auto fromEmpty = vestrel::setup::withUsersModify(nullptr, status);
    ASSERT_TRUE(fromEmpty) << status;
    EXPECT_TRUE(vestrel::setup::usersMayModify(fromEmpty.get()));

    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / L"vestrel-setup-rules-test";
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directories(folder));
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &current, nullptr, &descriptor),
              DWORD{ERROR_SUCCESS});
    ASSERT_TRUE(current);
    const std::unique_ptr<void, vestrel::setup::LocalFreeDeleter> held(descriptor);
    EXPECT_FALSE(vestrel::setup::usersMayModify(current));
    const auto updated = vestrel::setup::withUsersModify(current, status);
    ASSERT_TRUE(updated) << status;
    EXPECT_TRUE(vestrel::setup::usersMayModify(updated.get()));
    EXPECT_EQ(updated->AceCount, current->AceCount + 1) << "the entries it had are kept";

    EXPECT_EQ(vestrel::setup::grantUsersModify(folder.wstring()), DWORD{ERROR_SUCCESS});
    EXPECT_NE(vestrel::setup::grantUsersModify((folder / L"missing").wstring()),
              DWORD{ERROR_SUCCESS});
    fs::remove_all(folder);
}

} // namespace
