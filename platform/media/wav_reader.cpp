#include "wav_reader.h"

#include <algorithm>
#include <cstring>

namespace vestrel {

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Every extensible sub-format GUID ends in these 14 bytes; its first two are
// the plain format tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool is(const unsigned char* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

std::string hex4(std::uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 0xF];
    return text;
}

// Fills the format fields of `sound` from a fmt chunk's body.
bool readFormat(std::span<const unsigned char> fmt, WavSound& sound, std::string& error) {
    if (fmt.size() < 16) {
        error = "format chunk too short";
        return false;
    }
    std::uint16_t tag = le16(&fmt[0]);
    sound.channels = le16(&fmt[2]);
    sound.sampleRate = le32(&fmt[4]);
    sound.blockAlign = le16(&fmt[12]);
    sound.bitsPerSample = le16(&fmt[14]);
    sound.validBitsPerSample = sound.bitsPerSample;
    if (tag == kFormatExtensible) {
        if (fmt.size() < 40 || le16(&fmt[16]) < 22) {
            error = "extensible format chunk too short";
            return false;
        }
        sound.extensible = true;
        const std::uint16_t valid = le16(&fmt[18]);
        if (valid != 0)
            sound.validBitsPerSample = valid;
        sound.channelMask = le32(&fmt[20]);
        if (std::memcmp(&fmt[26], kSubFormatTail, sizeof kSubFormatTail) != 0) {
            error = "unsupported sample encoding (extensible sub-format)";
            return false;
        }
        tag = le16(&fmt[24]);
    }
    if (tag == kFormatPcm) {
        sound.encoding = WavSound::Encoding::Pcm;
        if (sound.bitsPerSample != 8 && sound.bitsPerSample != 16 && sound.bitsPerSample != 24 &&
            sound.bitsPerSample != 32) {
            error = "unsupported sample size of " + std::to_string(sound.bitsPerSample) + " bits";
            return false;
        }
    } else if (tag == kFormatFloat) {
        sound.encoding = WavSound::Encoding::Float;
        if (sound.bitsPerSample != 32) {
            error =
                "unsupported float sample size of " + std::to_string(sound.bitsPerSample) + " bits";
            return false;
        }
    } else {
        error = "unsupported sample encoding (format tag " + hex4(tag) + ")";
        return false;
    }
    if (sound.channels == 0 || sound.sampleRate == 0) {
        error = "no channels or no sample rate";
        return false;
    }
    if (sound.validBitsPerSample > sound.bitsPerSample) {
        error = "more valid bits than bits per sample";
        return false;
    }
    if (sound.blockAlign != sound.channels * (sound.bitsPerSample / 8)) {
        error = "frame size does not match the channels and sample size";
        return false;
    }
    return true;
}

} // namespace

std::optional<WavSound> readWav(std::span<const unsigned char> file, std::string& error) {
    if (file.size() < 12 || !is(&file[0], "RIFF") || !is(&file[8], "WAVE")) {
        error = "not a WAV file";
        return std::nullopt;
    }
    // Whatever follows the RIFF chunk is not part of the sound; a RIFF size
    // beyond the end of the file is a file cut short.
    const std::size_t end = std::min<std::size_t>(file.size(), std::size_t{8} + le32(&file[4]));
    if (end < 12) {
        error = "not a WAV file";
        return std::nullopt;
    }

    WavSound sound;
    bool haveFormat = false;
    bool haveData = false;
    std::size_t at = 12;
    while (end - at >= 8 && !(haveFormat && haveData)) {
        const unsigned char* header = &file[at];
        const std::size_t size = le32(header + 4);
        const std::size_t body = at + 8;
        const std::size_t available = std::min(size, end - body);
        if (is(header, "fmt ") && !haveFormat) {
            if (available < size) {
                error = "format chunk cut short";
                return std::nullopt;
            }
            if (!readFormat(file.subspan(body, size), sound, error))
                return std::nullopt;
            haveFormat = true;
        } else if (is(header, "data") && !haveData) {
            sound.dataOffset = body;
            sound.dataSize = available;
            haveData = true;
        }
        if (available < size)
            break;
        // Chunks start on even offsets.
        at = body + size + (size & 1);
        if (at > end)
            break;
    }
    if (!haveFormat) {
        error = "no format chunk";
        return std::nullopt;
    }
    if (!haveData) {
        error = "no data chunk";
        return std::nullopt;
    }
    sound.dataSize -= sound.dataSize % sound.blockAlign;
    if (sound.dataSize == 0) {
        error = "no samples";
        return std::nullopt;
    }
    return sound;
}

} // namespace vestrel
