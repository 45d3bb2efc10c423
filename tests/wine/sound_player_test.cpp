// vestrel-sound-player.exe as the client drives it: one line on standard
// output ("started" or "failed <reason>") and its exit code. Without an audio
// device a playable sound fails at the device; with one it starts and plays
// out, or loops until it is killed. CTest runs this program both ways, and
// VESTREL_TEST_AUDIO says which one the environment gives ("device" or
// "none"); when it is unset the test takes whichever it finds.

#include "probe_process.h"

#include <mmsystem.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vestrel::test::besideThisProgram;

// The player with its standard output on a pipe.
class Player {
public:
    explicit Player(const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        if (!CreatePipe(&m_read, &write, &inherit, 0))
            throw std::runtime_error("no pipe");
        SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::wstring commandLine =
            L"\"" + besideThisProgram(L"vestrel-sound-player.exe") + L"\" " + arguments;
        const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &m_info);
        CloseHandle(write);
        if (!started)
            throw std::runtime_error("vestrel-sound-player.exe did not start");
        CloseHandle(m_info.hThread);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player() {
        kill();
        CloseHandle(m_info.hProcess);
        CloseHandle(m_read);
    }

    // The first line it printed, without its line end; empty when none came
    // within `milliseconds` or the output ended first.
    std::string firstLine(DWORD milliseconds = 10000) {
        const ULONGLONG deadline = GetTickCount64() + milliseconds;
        std::string text;
        for (;;) {
            const std::size_t end = text.find('\n');
            if (end != std::string::npos) {
                text.resize(end);
                if (!text.empty() && text.back() == '\r')
                    text.pop_back();
                return text;
            }
            DWORD available = 0;
            if (!PeekNamedPipe(m_read, nullptr, 0, nullptr, &available, nullptr))
                return {}; // the player closed its output
            if (available > 0) {
                char buffer[256];
                DWORD got = 0;
                if (!ReadFile(m_read, buffer, sizeof buffer, &got, nullptr))
                    return {};
                text.append(buffer, got);
            } else if (GetTickCount64() > deadline) {
                return {};
            } else {
                Sleep(10);
            }
        }
    }

    // The exit code, or STILL_ACTIVE when it has not ended within `milliseconds`.
    DWORD exitCode(DWORD milliseconds = 10000) const {
        if (WaitForSingleObject(m_info.hProcess, milliseconds) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = 0;
        GetExitCodeProcess(m_info.hProcess, &code);
        return code;
    }
    void kill() const {
        TerminateProcess(m_info.hProcess, 9);
        WaitForSingleObject(m_info.hProcess, 10000);
    }

private:
    HANDLE m_read = nullptr;
    PROCESS_INFORMATION m_info{};
};

std::wstring quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

class SoundPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        m_haveDevice = waveOutGetNumDevs() > 0;
        wchar_t expected[16] = {};
        GetEnvironmentVariableW(L"VESTREL_TEST_AUDIO", expected, 16);
        if (std::wstring(expected) == L"device") {
            ASSERT_TRUE(m_haveDevice) << "the environment should give Wine an audio device";
        } else if (std::wstring(expected) == L"none") {
            ASSERT_FALSE(m_haveDevice) << "the environment should leave Wine without audio";
        }
    }

    static std::wstring sound(const wchar_t* name) {
        return L"Z:" VESTREL_TEST_SOUNDS_DIR L"/" + std::wstring(name) + L".wav";
    }

    bool m_haveDevice = false;
};

TEST_F(SoundPlayer, EveryAlertSoundPlaysOnceOrFailsAtTheDevice) {
    for (const wchar_t* name : {L"alarm", L"beep", L"chime", L"siren"}) {
        SCOPED_TRACE(std::filesystem::path(sound(name)).string());
        ASSERT_TRUE(std::filesystem::is_regular_file(sound(name)));
        Player player(quoted(sound(name)));
        const std::string line = player.firstLine();
        if (m_haveDevice) {
            EXPECT_EQ(line, "started");
            EXPECT_EQ(player.exitCode(15000), 0u) << "the sound should end by itself";
        } else {
            EXPECT_TRUE(startsWith(line, "failed no audio output: ")) << line;
            EXPECT_EQ(player.exitCode(), 1u);
        }
    }
}

TEST_F(SoundPlayer, ALoopPlaysUntilKilled) {
    Player player(L"--loop " + quoted(sound(L"beep")));
    const std::string line = player.firstLine();
    if (!m_haveDevice) {
        EXPECT_TRUE(startsWith(line, "failed no audio output: ")) << line;
        EXPECT_EQ(player.exitCode(), 1u);
        return;
    }
    EXPECT_EQ(line, "started");
    // The beep lasts one second.
    EXPECT_EQ(player.exitCode(3000), static_cast<DWORD>(STILL_ACTIVE));
    player.kill();
    EXPECT_EQ(player.exitCode(0), 9u);
}

TEST_F(SoundPlayer, RefusesWhatItCannotReadOrDecode) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path folder = std::filesystem::path(temp) / L"vestrel-sound-player-test";
    std::filesystem::create_directories(folder);
    const auto write = [&folder](const wchar_t* name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
        return (folder / name).wstring();
    };
    // A header that promises a format and never gives the samples.
    const std::string noData("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0"
                             "\x88\x58\x01\0\x02\0\x10\0",
                             44 - 8);

    struct Case {
        const char* name;
        std::wstring arguments;
        std::string line; // the whole line, or its start when `prefix`
        bool prefix = false;
    };
    const std::string usage = "failed usage: vestrel-sound-player [--loop] FILE";
    const Case cases[] = {
        {"no file", L"", usage},
        {"only --loop", L"--loop", usage},
        {"two files", L"a.wav b.wav", usage},
        {"missing file", quoted((folder / L"missing.wav").wstring()),
         "failed cannot open the file: ", true},
        {"a folder", quoted(folder.wstring()), "failed cannot open the file: ", true},
        {"empty file", quoted(write(L"empty.wav", "")), "failed not a WAV file"},
        {"the MP3 the client embeds elsewhere",
         L"--loop " + quoted(L"Z:" VESTREL_TEST_MP3_DIR L"/beep.mp3"), "failed not a WAV file"},
        {"a header without samples", quoted(write(L"no-data.wav", noData)), "failed no data chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(c.arguments);
        const std::string line = player.firstLine();
        if (c.prefix)
            EXPECT_TRUE(startsWith(line, c.line)) << line;
        else
            EXPECT_EQ(line, c.line);
        EXPECT_EQ(player.exitCode(), 1u);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
