/*
 * Builds audio input in memory without touching the disk: a sine generator yields interleaved
 * float samples, and an encoder turns such samples into the bytes of a complete audio file. The
 * encoder gives libsndfile callbacks over a growing string with a read/write position, so the
 * library can seek as in a real file. The channel count must match in both steps, since the
 * samples carry no layout of their own.
 */
#pragma once
// Compressed audio for tests (MP3, Ogg Vorbis, WAV), encoded in memory with
// libsndfile, and a test tone to encode.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel::testing {

// A sine tone, interleaved when there are several channels.
inline std::vector<float> tone(int rate, int channels, double seconds, double hz = 440.0, double level = 0.5) {
    // The cast drops a partial frame: 0.1 s at 11025 Hz is 1102.5, so 1102 frames.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(level * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return out;
}

// The samples encoded in `format` (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
// SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_WAV | SF_FORMAT_PCM_16 ...).
inline std::string encode_audio(int format, int rate, int channels, const std::vector<float>& samples) {
    struct Mem {
        std::string data;
        sf_count_t pos = 0;
    } mem;
    // The callbacks must stay in libsndfile's order: length, seek, read, write, tell. They capture
    // nothing, so they convert to C function pointers and reach `mem` through the user pointer.
    SF_VIRTUAL_IO io{
        [](void* u) -> sf_count_t { return static_cast<sf_count_t>(static_cast<Mem*>(u)->data.size()); },
        [](sf_count_t off, int whence, void* u) -> sf_count_t {
            auto* m = static_cast<Mem*>(u);
            sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? static_cast<sf_count_t>(m->data.size()) : 0;
            m->pos = base + off;
            return m->pos;
        },
        [](void* ptr, sf_count_t n, void* u) -> sf_count_t {
            auto* m = static_cast<Mem*>(u);
            sf_count_t left = static_cast<sf_count_t>(m->data.size()) - m->pos;
            if (n > left) n = left < 0 ? 0 : left;
            std::memcpy(ptr, m->data.data() + m->pos, static_cast<std::size_t>(n));
            m->pos += n;
            return n;
        },
        [](const void* ptr, sf_count_t n, void* u) -> sf_count_t {
            auto* m = static_cast<Mem*>(u);
            // Overwrites in place and grows only past the end: 10 bytes at position 96 of 100 give
            // 106.
            const auto end = static_cast<std::size_t>(m->pos + n);
            if (m->data.size() < end) m->data.resize(end);
            std::memcpy(m->data.data() + m->pos, ptr, static_cast<std::size_t>(n));
            m->pos += n;
            return n;
        },
        [](void* u) -> sf_count_t { return static_cast<Mem*>(u)->pos; },
    };
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
    // A format, rate or channel combination libsndfile refuses yields an empty string.
    if (!f) return {};
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
    // Closing flushes the encoder and completes the headers through the callbacks, so `mem.data`
    // is read only afterwards.
    sf_close(f);
    return mem.data;
}

}  // namespace vantrel::testing
