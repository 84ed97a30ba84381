#pragma once

// Whisper's input features: log-mel spectrograms of 16 kHz mono audio, 100 frames a second.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace clipwise::speech {

inline constexpr int kWhisperSampleRate = 16000;
inline constexpr int kWhisperFftSize = 400;
inline constexpr int kWhisperHopLength = 160;
// One decoding window: 30 seconds, 3000 feature frames.
inline constexpr int kWhisperWindowSamples = 30 * kWhisperSampleRate;
inline constexpr int kWhisperWindowFrames = kWhisperWindowSamples / kWhisperHopLength;

// A complex discrete Fourier transform of one fixed length (any length; factors 2, 3, 4 and 5
// take fast butterflies, other prime factors a direct sum).
class Fft {
public:
    explicit Fft(std::size_t size);
    std::size_t size() const { return size_; }
    // out[k] = sum_n in[n] * exp(-2*pi*i*n*k/size); `in` and `out` must not overlap.
    void transform(const std::complex<float>* in, std::complex<float>* out) const;

private:
    void run(std::complex<float>* out, const std::complex<float>* in, std::size_t in_stride,
             std::size_t stage_index) const;

    // What one level of the recursion needs, computed once: the factor p, the length m of each
    // sub-transform, the twiddles by which output k of sub-transform q is turned (at k * p + q)
    // and, for factors without a butterfly of their own, the p-th roots (at s * p + q).
    struct Stage {
        std::size_t p = 1;
        std::size_t m = 1;
        std::vector<std::complex<float>> twiddles;
        std::vector<std::complex<float>> roots;
    };

    std::size_t size_;
    std::vector<Stage> stages_;
};

// The triangular mel filters Whisper was trained with (Slaney mel scale, Slaney area
// normalisation), `mel_bins` rows of `fft_size / 2 + 1` weights each, row-major.
std::vector<float> mel_filterbank(int mel_bins, int fft_size = kWhisperFftSize,
                                  int sample_rate = kWhisperSampleRate);

// The features of a whole recording: `mel_bins` rows of `frames` values, row-major.
struct LogMelSpectrogram {
    int mel_bins = 0;
    std::size_t frames = 0;
    std::vector<float> values;

    float at(int bin, std::size_t frame) const {
        return values[static_cast<std::size_t>(bin) * frames + frame];
    }
};

// Computes the log-mel spectrogram of `samples` followed by `padding_samples` zeros, as Whisper
// expects it: centred frames (reflect padding), periodic Hann window, power spectrum, mel
// projection, log10 with a floor of 1e-10, values below the global maximum minus 8 raised to
// it, then (x + 4) / 4. The trailing zeros let the last window see silence, not a cut.
LogMelSpectrogram log_mel_spectrogram(std::span<const float> samples, int mel_bins,
                                      std::size_t padding_samples = 0);

// Frames [first, first + count) of `features`, zero-padded on the right to `count` frames when
// the spectrogram ends earlier; row-major `mel_bins` x `count`.
std::vector<float> feature_window(const LogMelSpectrogram& features, std::size_t first,
                                  std::size_t count);

}  // namespace clipwise::speech
