#include "core/speech/log_mel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace clipwise::speech {
namespace {

std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<float>>& in) {
    const std::size_t n = in.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(j * k % n) / n;
            out[k] += std::complex<double>(in[j]) * std::polar(1.0, angle);
        }
    }
    return out;
}

TEST(Fft, MatchesTheDirectTransformForMixedRadixSizes) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Radix 4, 2, 3, 5 butterflies, a prime the generic path takes, and Whisper's 400.
    for (const std::size_t n : {1u, 2u, 3u, 8u, 12u, 25u, 49u, 77u, 400u}) {
        std::vector<std::complex<float>> in(n);
        for (auto& x : in) {
            x = {value(random), value(random)};
        }
        std::vector<std::complex<float>> out(n);
        Fft(n).transform(in.data(), out.data());
        const auto expected = direct_dft(in);
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(out[k].real(), expected[k].real(), 1e-3) << "n=" << n << " k=" << k;
            EXPECT_NEAR(out[k].imag(), expected[k].imag(), 1e-3) << "n=" << n << " k=" << k;
        }
    }
}

TEST(MelFilterbank, HasSlaneyTrianglesCoveringTheSpectrum) {
    for (const int bins : {80, 128}) {
        const auto weights = mel_filterbank(bins);
        constexpr int fft_bins = kWhisperFftSize / 2 + 1;
        ASSERT_EQ(weights.size(), static_cast<std::size_t>(bins) * fft_bins);
        int previous_peak = -1;
        for (int bin = 0; bin < bins; ++bin) {
            const float* row = weights.data() + static_cast<std::size_t>(bin) * fft_bins;
            const int peak = static_cast<int>(std::max_element(row, row + fft_bins) - row);
            // Peaks rise with the bin (low filters may share an FFT bin) and nothing is negative.
            EXPECT_GE(peak, previous_peak) << "bins=" << bins << " bin=" << bin;
            EXPECT_GT(row[peak], 0.0f);
            EXPECT_GE(*std::min_element(row, row + fft_bins), 0.0f);
            previous_peak = peak;
        }
    }
    // The first filter of the 80-bin bank: edges 0, 33.3 and 66.7 Hz (linear part of the mel
    // scale, 200/3 Hz per mel over 81 steps to 8 kHz's mel value), area-normalised by
    // 2 / (66.7 Hz) so its FFT bin at 40 Hz weighs (66.7 - 40) / 33.3 * 2 / 66.7.
    const auto weights = mel_filterbank(80);
    const double top_mel = 15.0 + std::log(8.0) / (std::log(6.4) / 27.0);
    const double step_hz = top_mel / 81.0 * 200.0 / 3.0;
    const double expected = (2 * step_hz - 40.0) / step_hz * 2.0 / (2 * step_hz);
    EXPECT_NEAR(weights[1], expected, 1e-6);
    EXPECT_EQ(weights[0], 0.0f);
}

TEST(LogMelSpectrogram, PutsAToneInTheMelBinOfItsFrequencyAndFloorsSilence) {
    std::vector<float> tone(kWhisperSampleRate);  // one second of 1 kHz
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * static_cast<float>(
                             std::sin(2.0 * std::numbers::pi * 1000.0 * i / kWhisperSampleRate));
    }
    const auto features = log_mel_spectrogram(tone, 80, kWhisperSampleRate);
    ASSERT_EQ(features.frames, 200u);  // one second of tone, one of padding
    const auto weights = mel_filterbank(80);
    const int tone_fft_bin = 1000 * kWhisperFftSize / kWhisperSampleRate;  // 25
    int best_filter = 0;
    for (int bin = 1; bin < 80; ++bin) {
        if (weights[bin * 201 + tone_fft_bin] > weights[best_filter * 201 + tone_fft_bin]) {
            best_filter = bin;
        }
    }
    int loudest = 0;
    for (int bin = 1; bin < 80; ++bin) {
        if (features.at(bin, 50) > features.at(loudest, 50)) {
            loudest = bin;
        }
    }
    EXPECT_EQ(loudest, best_filter);
    // The maximum maps to (max + 4) / 4 and everything sits at most 8 (2 after scaling) below.
    EXPECT_NEAR(features.at(loudest, 50),
                *std::max_element(features.values.begin(), features.values.end()), 1e-6);
    // Deep in the padding the values sit on the clamp: maximum minus 2.
    EXPECT_NEAR(features.at(0, 190), features.at(loudest, 50) - 2.0f, 1e-5);

    // Pure silence: log10 of the 1e-10 floor everywhere, i.e. (-10 + 4) / 4.
    const std::vector<float> silence(3200, 0.0f);
    const auto quiet = log_mel_spectrogram(silence, 80);
    ASSERT_EQ(quiet.frames, 20u);
    for (const float v : quiet.values) {
        EXPECT_FLOAT_EQ(v, -1.5f);
    }
}

TEST(FeatureWindow, CopiesFramesAndPadsPastTheEndWithZeros) {
    LogMelSpectrogram features{2, 3, {1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(feature_window(features, 1, 3), (std::vector<float>{2, 3, 0, 5, 6, 0}));
    EXPECT_EQ(feature_window(features, 5, 2), (std::vector<float>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace clipwise::speech
