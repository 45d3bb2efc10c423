#pragma once

// Reads the layout of a RIFF WAVE file held in memory: the sample format and
// where the samples lie. Portable, with no system headers, so the Windows
// sound player's reader is tested on every platform.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vestrel {

struct WavSound {
    enum class Encoding { Pcm, Float };

    Encoding encoding = Encoding::Pcm;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    // Bits each sample takes in the file, and how many of them carry the sound.
    std::uint16_t bitsPerSample = 0;
    std::uint16_t validBitsPerSample = 0;
    // Bytes per frame (one sample of every channel).
    std::uint16_t blockAlign = 0;
    // The speaker positions of an extensible format, 0 when none are given.
    std::uint32_t channelMask = 0;
    // The file describes its format in the extensible form.
    bool extensible = false;
    // The samples: whole frames only, all inside the file.
    std::size_t dataOffset = 0;
    std::size_t dataSize = 0;
};

// The sound in `file`, or nullopt with `error` saying why when it is not a WAV
// file or holds samples in a form other than PCM integers of 8, 16, 24 or 32
// bits or 32-bit floats. A data chunk cut short by the end of the file is
// played as far as it goes.
std::optional<WavSound> readWav(std::span<const unsigned char> file, std::string& error);

} // namespace vestrel
