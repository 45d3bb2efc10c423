// vestrel-sound-player.exe [--loop] FILE
//
// The Windows sound player: plays one WAV file through the wave output device
// until it ends (or, with --loop, until it is killed). The client starts one
// per alert sound inside a job that ends it with the client.
//
// Prints one line on standard output: "started" once the samples are queued on
// the device, or "failed <reason>" before exiting with code 1. Exits 0 when a
// sound played once has ended.

#include "wav_reader.h"

#include <windows.h>

#include <mmreg.h>
#include <mmsystem.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

// Larger files are not alert sounds; the whole file is held in memory.
constexpr LONGLONG kMaxFileSize = 64LL * 1024 * 1024;

void say(const std::string& line) {
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

int fail(const std::string& reason) {
    say("failed " + reason);
    return 1;
}

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : utf8(text);
}

std::string waveMessage(MMRESULT code) {
    wchar_t text[MAXERRORLENGTH] = {};
    if (waveOutGetErrorTextW(code, text, MAXERRORLENGTH) != MMSYSERR_NOERROR || !text[0])
        return "error " + std::to_string(code);
    return utf8(text);
}

// The whole file, or false with `error` set.
bool readFile(const std::wstring& path, std::vector<unsigned char>& content, std::string& error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open the file: " + systemMessage(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size);
    if (!ok) {
        error = "cannot read the file: " + systemMessage(GetLastError());
    } else if (size.QuadPart > kMaxFileSize) {
        error = "the file is too large for a sound";
        ok = false;
    } else {
        content.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD done = 0;
        ok = content.empty() ||
             (ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &done, nullptr) &&
              done == content.size());
        if (!ok)
            error = "cannot read the file: " + systemMessage(GetLastError());
    }
    CloseHandle(file);
    return ok;
}

// The device format for `sound`: the plain form for what every driver knows,
// the extensible one for more channels or bits.
WAVEFORMATEXTENSIBLE deviceFormat(const vestrel::WavSound& sound) {
    WAVEFORMATEXTENSIBLE format{};
    WAVEFORMATEX& base = format.Format;
    base.nChannels = sound.channels;
    base.nSamplesPerSec = sound.sampleRate;
    base.wBitsPerSample = sound.bitsPerSample;
    base.nBlockAlign = sound.blockAlign;
    base.nAvgBytesPerSec = sound.sampleRate * sound.blockAlign;
    const bool isFloat = sound.encoding == vestrel::WavSound::Encoding::Float;
    if (!sound.extensible && sound.channels <= 2 && (isFloat || sound.bitsPerSample <= 16)) {
        base.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        return format;
    }
    base.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    base.cbSize = sizeof format - sizeof base;
    format.Samples.wValidBitsPerSample = sound.validBitsPerSample;
    format.dwChannelMask = sound.channelMask;
    // The sub-format GUID of a plain format tag.
    format.SubFormat = {
        static_cast<unsigned long>(isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM),
        0x0000,
        0x0010,
        {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return format;
}

// An open wave output device whose event is set whenever a buffer is done.
class WaveOut {
public:
    WaveOut() = default;
    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;
    ~WaveOut() {
        if (m_device) {
            waveOutReset(m_device);
            for (WAVEHDR& header : m_headers) {
                if (header.dwFlags & WHDR_PREPARED)
                    waveOutUnprepareHeader(m_device, &header, sizeof header);
            }
            waveOutClose(m_device);
        }
        if (m_done)
            CloseHandle(m_done);
    }

    MMRESULT open(const WAVEFORMATEXTENSIBLE& format) {
        m_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!m_done)
            return MMSYSERR_NOMEM;
        const MMRESULT result = waveOutOpen(&m_device, WAVE_MAPPER, &format.Format,
                                            reinterpret_cast<DWORD_PTR>(m_done), 0, CALLBACK_EVENT);
        if (result != MMSYSERR_NOERROR)
            m_device = nullptr;
        return result;
    }

    // Queues the samples `count` times over, each in its own header, so one
    // can be queued again while the next plays.
    MMRESULT queue(unsigned char* samples, std::size_t size, int count) {
        m_headers.resize(static_cast<std::size_t>(count));
        for (WAVEHDR& header : m_headers) {
            header.lpData = reinterpret_cast<LPSTR>(samples);
            header.dwBufferLength = static_cast<DWORD>(size);
            if (MMRESULT result = waveOutPrepareHeader(m_device, &header, sizeof header))
                return result;
            if (MMRESULT result = waveOutWrite(m_device, &header, sizeof header))
                return result;
        }
        return MMSYSERR_NOERROR;
    }

    // Waits until every queued buffer has played out. With `loop`, queues
    // each again as it ends and returns only when that fails.
    MMRESULT play(bool loop) {
        for (;;) {
            bool pending = false;
            for (WAVEHDR& header : m_headers) {
                if (header.dwFlags & WHDR_DONE) {
                    if (!loop)
                        continue;
                    if (MMRESULT result = waveOutWrite(m_device, &header, sizeof header))
                        return result;
                }
                pending = true;
            }
            if (!pending)
                return MMSYSERR_NOERROR;
            WaitForSingleObject(m_done, INFINITE);
        }
    }

private:
    HANDLE m_done = nullptr;
    HWAVEOUT m_device = nullptr;
    std::vector<WAVEHDR> m_headers;
};

} // namespace

int wmain(int argc, wchar_t** argv) {
    // The lines end in "\n" alone, as on every other platform.
    _setmode(_fileno(stdout), _O_BINARY);
    bool loop = false;
    std::vector<std::wstring> files;
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--loop")
            loop = true;
        else
            files.emplace_back(argv[i]);
    }
    if (files.size() != 1)
        return fail("usage: vestrel-sound-player [--loop] FILE");

    std::vector<unsigned char> content;
    std::string error;
    if (!readFile(files.front(), content, error))
        return fail(error);
    const std::optional<vestrel::WavSound> sound = vestrel::readWav(content, error);
    if (!sound)
        return fail(error);

    WaveOut out;
    if (MMRESULT result = out.open(deviceFormat(*sound)))
        return fail("no audio output: " + waveMessage(result));
    unsigned char* samples = content.data() + sound->dataOffset;
    if (MMRESULT result = out.queue(samples, sound->dataSize, loop ? 2 : 1))
        return fail("cannot play on the audio output: " + waveMessage(result));
    say("started");

    if (MMRESULT result = out.play(loop)) {
        std::fprintf(stderr, "playback stopped: %s\n", waveMessage(result).c_str());
        return 1;
    }
    return 0;
}
