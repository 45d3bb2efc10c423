#include "platform/media/wav_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using vestrel::readWav;
using vestrel::WavSound;

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

Bytes text(const char* id) {
    return Bytes(id, id + 4);
}

// A chunk whose header declares `declared` bytes, or its body's size with the
// pad byte an odd body takes.
Bytes chunk(const char* id, const Bytes& body, std::int64_t declared = -1) {
    Bytes out = text(id);
    put32(out, static_cast<std::uint32_t>(declared < 0 ? body.size() : declared));
    out.insert(out.end(), body.begin(), body.end());
    if (declared < 0 && body.size() % 2)
        out.push_back(0);
    return out;
}

Bytes fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
          int blockAlign = -1) {
    const std::uint16_t align =
        static_cast<std::uint16_t>(blockAlign < 0 ? channels * bits / 8 : blockAlign);
    Bytes out;
    put16(out, tag);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * align);
    put16(out, align);
    put16(out, bits);
    return out;
}

Bytes extensible(std::uint16_t subTag, std::uint16_t channels, std::uint16_t bits,
                 std::uint16_t validBits, std::uint32_t mask, bool knownGuid = true,
                 std::uint16_t extraSize = 22) {
    Bytes out = fmt(0xFFFE, channels, 48000, bits);
    put16(out, extraSize);
    put16(out, validBits);
    put32(out, mask);
    put16(out, subTag);
    const Bytes tail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), tail.begin(), tail.end());
    if (!knownGuid)
        out.back() = 0x72;
    return out;
}

// A RIFF WAVE file of `chunks`, its RIFF size right unless given.
Bytes wav(const std::vector<Bytes>& chunks, std::int64_t riffSize = -1) {
    Bytes body = text("WAVE");
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out = text("RIFF");
    put32(out, static_cast<std::uint32_t>(riffSize < 0 ? body.size() : riffSize));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kMono16 = fmt(1, 1, 44100, 16);
const Bytes kFourBytes{1, 2, 3, 4};

} // namespace

TEST(WavReader, FindsTheFormatAndTheSamples) {
    struct Case {
        const char* name;
        Bytes file;
        WavSound expected;
    };
    using E = WavSound::Encoding;
    const Case cases[] = {
        {"PCM 16-bit mono",
         wav({chunk("fmt ", kMono16), chunk("data", kFourBytes)}),
         {E::Pcm, 1, 44100, 16, 16, 2, 0, false, 44, 4}},
        {"odd-sized chunks before and between are skipped with their pad byte",
         wav({chunk("LIST", {1, 2, 3}), chunk("fmt ", kMono16), chunk("fact", {9}),
              chunk("data", kFourBytes)}),
         {E::Pcm, 1, 44100, 16, 16, 2, 0, false, 66, 4}},
        {"data before the format",
         wav({chunk("data", kFourBytes), chunk("fmt ", kMono16)}),
         {E::Pcm, 1, 44100, 16, 16, 2, 0, false, 20, 4}},
        {"data cut short by the end of the file: whole frames that are there",
         wav({chunk("fmt ", kMono16), chunk("data", {1, 2, 3, 4, 5, 6, 7}, 1000)}),
         {E::Pcm, 1, 44100, 16, 16, 2, 0, false, 44, 6}},
        {"data beyond the RIFF size: bytes after the RIFF chunk are not samples",
         wav({chunk("fmt ", kMono16), chunk("data", kFourBytes, 8)}, 36 + 4) + Bytes{5, 6, 7, 8},
         {E::Pcm, 1, 44100, 16, 16, 2, 0, false, 44, 4}},
        {"unsigned 8-bit stereo",
         wav({chunk("fmt ", fmt(1, 2, 8000, 8)), chunk("data", kFourBytes)}),
         {E::Pcm, 2, 8000, 8, 8, 2, 0, false, 44, 4}},
        {"32-bit float",
         wav({chunk("fmt ", fmt(3, 1, 48000, 32)), chunk("data", kFourBytes)}),
         {E::Float, 1, 48000, 32, 32, 4, 0, false, 44, 4}},
        {"extensible 24-bit stereo with 20 valid bits",
         wav({chunk("fmt ", extensible(1, 2, 24, 20, 3)), chunk("data", Bytes(12, 0))}),
         {E::Pcm, 2, 48000, 24, 20, 6, 3, true, 68, 12}},
        {"extensible float, valid bits left at 0",
         wav({chunk("fmt ", extensible(3, 1, 32, 0, 4)), chunk("data", kFourBytes)}),
         {E::Float, 1, 48000, 32, 32, 4, 4, true, 68, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<WavSound> sound = readWav(c.file, error);
        ASSERT_TRUE(sound) << error;
        EXPECT_EQ(sound->encoding, c.expected.encoding);
        EXPECT_EQ(sound->channels, c.expected.channels);
        EXPECT_EQ(sound->sampleRate, c.expected.sampleRate);
        EXPECT_EQ(sound->bitsPerSample, c.expected.bitsPerSample);
        EXPECT_EQ(sound->validBitsPerSample, c.expected.validBitsPerSample);
        EXPECT_EQ(sound->blockAlign, c.expected.blockAlign);
        EXPECT_EQ(sound->channelMask, c.expected.channelMask);
        EXPECT_EQ(sound->extensible, c.expected.extensible);
        EXPECT_EQ(sound->dataOffset, c.expected.dataOffset);
        EXPECT_EQ(sound->dataSize, c.expected.dataSize);
    }
}

TEST(WavReader, RefusesWhatIsNotAPlayableWavFile) {
    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    };
    const Bytes data = chunk("data", kFourBytes);
    Bytes shortFormat = kMono16;
    shortFormat.resize(14);
    const Case cases[] = {
        {"empty", {}, "not a WAV file"},
        {"an MP3 file", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB},
         "not a WAV file"},
        {"another RIFF form", text("RIFF") + Bytes{4, 0, 0, 0} + text("AVI "), "not a WAV file"},
        {"RIFF size too small for the form", wav({chunk("fmt ", kMono16), data}, 2),
         "not a WAV file"},
        {"no format", wav({data}), "no format chunk"},
        {"no data", wav({chunk("fmt ", kMono16)}), "no data chunk"},
        {"format cut short by the end of the file", wav({chunk("fmt ", kMono16, 40)}),
         "format chunk cut short"},
        {"format too short", wav({chunk("fmt ", shortFormat), data}), "format chunk too short"},
        {"MP3 inside WAV", wav({chunk("fmt ", fmt(0x55, 1, 44100, 0, 1)), data}),
         "unsupported sample encoding (format tag 0x0055)"},
        {"ADPCM", wav({chunk("fmt ", fmt(2, 1, 44100, 4, 256)), data}),
         "unsupported sample encoding (format tag 0x0002)"},
        {"12-bit PCM", wav({chunk("fmt ", fmt(1, 1, 44100, 12, 2)), data}),
         "unsupported sample size of 12 bits"},
        {"64-bit float", wav({chunk("fmt ", fmt(3, 1, 44100, 64)), chunk("data", Bytes(8, 0))}),
         "unsupported float sample size of 64 bits"},
        {"no channels", wav({chunk("fmt ", fmt(1, 0, 44100, 16, 2)), data}),
         "no channels or no sample rate"},
        {"no sample rate", wav({chunk("fmt ", fmt(1, 1, 0, 16)), data}),
         "no channels or no sample rate"},
        {"frame size that does not fit", wav({chunk("fmt ", fmt(1, 2, 44100, 16, 2)), data}),
         "frame size does not match the channels and sample size"},
        {"extensible, unknown sub-format",
         wav({chunk("fmt ", extensible(1, 1, 16, 16, 4, false)), data}),
         "unsupported sample encoding (extensible sub-format)"},
        {"extensible, extension too short",
         wav({chunk("fmt ", extensible(1, 1, 16, 16, 4, true, 10)), data}),
         "extensible format chunk too short"},
        {"extensible, more valid bits than bits",
         wav({chunk("fmt ", extensible(1, 1, 16, 20, 4)), data}),
         "more valid bits than bits per sample"},
        {"data less than one frame",
         wav({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", {1, 2, 3})}), "no samples"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(readWav(c.file, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}
