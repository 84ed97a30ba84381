/*
 * Turns audio samples into normalised log-mel features, with a mixed-radix FFT written for the
 * purpose. `log_mel_spectrogram` drives the work: it windows overlapping frames, transforms them
 * two at a time, projects each power spectrum through the mel filters, and rescales once every
 * frame is known. The `Fft` constructor computes all tables, and `run` recurses through them
 * without changing them, so one instance serves every call. `feature_window` then cuts fixed-width
 * pieces out of the finished spectrogram.
 */
#include "core/speech/log_mel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace clipwise::speech {

namespace {

using cfloat = std::complex<float>;

// Lists the radices in the order the recursion uses them. Trying 4 before 2 turns pairs of twos
// into the cheaper radix-4 butterfly: 400 gives 4, 4, 5, 5. For 1 the list is empty, which
// `transform` has to handle.
std::vector<std::size_t> factorize(std::size_t n) {
    std::vector<std::size_t> factors;
    for (const std::size_t p : {4, 2, 3, 5}) {
        while (n % p == 0 && n > 1) {
            factors.push_back(p);
            n /= p;
        }
    }
    // Stepping through odd numbers needs no primality test: a composite such as 9 cannot divide
    // what is left, because its prime factors have already been taken out.
    for (std::size_t p = 7; n > 1; p += 2) {
        while (n % p == 0) {
            factors.push_back(p);
            n /= p;
        }
    }
    return factors;
}

// A complex product without the care for infinite and undefined parts that the operator takes
// (a check after every product); the values here are always finite.
cfloat times(cfloat a, cfloat b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

Fft::Fft(std::size_t size) : size_(size) {
    if (size == 0) {
        throw std::invalid_argument("FFT size must be positive");
    }
    // exp(-2*pi*i*k/size)
    std::vector<cfloat> twiddles(size);
    for (std::size_t k = 0; k < size; ++k) {
        // The angle is computed in double from k itself, not by repeated rotation, so rounding
        // errors do not build up along the table.
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
        twiddles[k] =
            cfloat(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
    // Product of the factors already consumed, equal to the `in_stride` that `run` has at the same
    // depth. For 400 the stages (p, m) become (4, 100), (4, 25), (5, 5), (5, 1).
    std::size_t twiddle_stride = 1;
    for (const std::size_t p : factorize(size)) {
        Stage stage;
        stage.p = p;
        stage.m = size / twiddle_stride / p;
        for (std::size_t k = 0; k < stage.m; ++k) {
            for (std::size_t q = 0; q < p; ++q) {
                // The twiddle is exp(-2*pi*i*q*k/(p*m)). As size = p * m * twiddle_stride, it can
                // be read from the full table: in the second stage of 400, q = 3 and k = 24 give
                // index 3 * 24 * 4 = 288, and 288/400 = 72/100.
                stage.twiddles.push_back(twiddles[(q * k * twiddle_stride) % size]);
            }
        }
        if (p != 2 && p != 4) {
            const std::size_t root_p = size / p;  // twiddles[root_p] = exp(-2*pi*i/p)
            for (std::size_t s = 0; s < p; ++s) {
                for (std::size_t q = 0; q < p; ++q) {
                    // Powers of a p-th root repeat after p, so the exponent q * s is reduced
                    // first, which keeps the index below size.
                    stage.roots.push_back(twiddles[((q * s) % p) * root_p]);
                }
            }
        }
        stages_.push_back(std::move(stage));
        twiddle_stride *= p;
    }
}

void Fft::transform(const cfloat* in, cfloat* out) const {
    // Size 1 has no factors, hence no stage for `run` to read.
    if (size_ == 1) {
        out[0] = in[0];
        return;
    }
    run(out, in, 1, 0);
}

// Decimation in time: the p interleaved sub-sequences are transformed into consecutive blocks of
// `m` outputs, then each group {k, k + m, ..., k + (p-1)m} is combined by a size-p butterfly.
void Fft::run(cfloat* out, const cfloat* in, std::size_t in_stride, std::size_t stage_index) const {
    const Stage& stage = stages_[stage_index];
    const std::size_t p = stage.p;
    const std::size_t m = stage.m;
    // With one sample per sub-sequence the transform is the sample itself, so the innermost level
    // only gathers p inputs, `in_stride` apart (80 for size 400). The butterfly below then
    // combines them.
    if (m == 1) {
        for (std::size_t q = 0; q < p; ++q) {
            out[q] = in[q * in_stride];
        }
    } else {
        for (std::size_t q = 0; q < p; ++q) {
            run(out + q * m, in + q * in_stride, in_stride * p, stage_index + 1);
        }
    }

    // The butterfly works in place: outputs land in the slots its inputs came from, so all p
    // inputs are copied to `x` before the first write. The fixed buffer serves factors up to 7;
    // from 11 on the vector is used, which otherwise stays empty.
    cfloat scratch[8];
    std::vector<cfloat> wide(p > 8 ? p : 0);
    cfloat* x = p > 8 ? wide.data() : scratch;
    const cfloat* twiddle = stage.twiddles.data();
    for (std::size_t k = 0; k < m; ++k, twiddle += p) {
        for (std::size_t q = 0; q < p; ++q) {
            x[q] = times(out[q * m + k], twiddle[q]);
        }
        if (p == 2) {
            out[k] = x[0] + x[1];
            out[m + k] = x[0] - x[1];
        } else if (p == 4) {
            // Output s sums x[q] * (-i)^(q*s). Sharing the sums and differences of x0, x2 and of
            // x1, x3 leaves additions only; output 1, for example, is x0 - i*x1 - x2 + i*x3 = b +
            // d.
            const cfloat a = x[0] + x[2];
            const cfloat b = x[0] - x[2];
            const cfloat c = x[1] + x[3];
            // -i * (x1 - x3): multiplying by -i swaps parts and negates the new imaginary one.
            const cfloat d(x[1].imag() - x[3].imag(), x[3].real() - x[1].real());
            out[k] = a + c;
            out[m + k] = b + d;
            out[2 * m + k] = a - c;
            out[3 * m + k] = b - d;
        } else {
            // Direct sum over the p-th roots, about p * p products for each k. The root for q = 0
            // is 1, so the sum starts at x[0].
            const cfloat* root = stage.roots.data();
            for (std::size_t s = 0; s < p; ++s, root += p) {
                cfloat sum = x[0];
                for (std::size_t q = 1; q < p; ++q) {
                    sum += times(x[q], root[q]);
                }
                out[s * m + k] = sum;
            }
        }
    }
}

namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kMelLinearStep = 200.0 / 3.0;
constexpr double kMelLogStartHz = 1000.0;
// 1000 / (200 / 3) = 15, the mel value at which both branches of the conversions meet.
constexpr double kMelLogStart = kMelLogStartHz / kMelLinearStep;

// Natural log of the frequency ratio per mel above the break: 27 mels multiply the frequency by
// 6.4, so mel 42 is 6400 Hz.
double mel_log_step() {
    return std::log(6.4) / 27.0;
}

// Inverse of `mel_to_hz`. For instance 500 Hz gives 7.5, and 8000 Hz gives 15 + ln(8) / (ln(6.4) /
// 27), about 45.25.
double hz_to_mel(double hz) {
    if (hz < kMelLogStartHz) {
        return hz / kMelLinearStep;
    }
    return kMelLogStart + std::log(hz / kMelLogStartHz) / mel_log_step();
}

double mel_to_hz(double mel) {
    if (mel < kMelLogStart) {
        return mel * kMelLinearStep;
    }
    return kMelLogStartHz * std::exp(mel_log_step() * (mel - kMelLogStart));
}

}  // namespace

std::vector<float> mel_filterbank(int mel_bins, int fft_size, int sample_rate) {
    const int fft_bins = fft_size / 2 + 1;
    const double top_mel = hz_to_mel(sample_rate / 2.0);
    // The edges are evenly spaced in mel, not in Hz. Each filter takes three consecutive ones, so
    // it peaks where its left neighbour ends and its right neighbour begins; that needs two edges
    // more than there are filters.
    std::vector<double> edges(static_cast<std::size_t>(mel_bins) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = mel_to_hz(top_mel * static_cast<double>(i) / static_cast<double>(mel_bins + 1));
    }
    std::vector<float> weights(static_cast<std::size_t>(mel_bins) * fft_bins, 0.0f);
    for (int bin = 0; bin < mel_bins; ++bin) {
        const double left = edges[bin];
        const double centre = edges[bin + 1];
        const double right = edges[bin + 2];
        // A triangle of height 2 / (right - left) has area 1 over Hz, so wide high-frequency
        // filters do not outweigh narrow low ones.
        const double area_norm = 2.0 / (right - left);
        for (int k = 0; k < fft_bins; ++k) {
            const double hz = static_cast<double>(k) * sample_rate / fft_size;
            const double rising = (hz - left) / (centre - left);
            const double falling = (right - hz) / (right - centre);
            // Inside the triangle the smaller slope is the weight. Outside it one slope is
            // negative, and the clamp makes the weight zero.
            const double w = std::max(0.0, std::min(rising, falling));
            weights[static_cast<std::size_t>(bin) * fft_bins + k] =
                static_cast<float>(w * area_norm);
        }
    }
    return weights;
}

namespace {

// The mel projection as index ranges, since each filter covers only a few FFT bins.
struct SparseFilter {
    int first = 0;
    std::vector<float> weights;
};

// Trims the zeros at both ends of each dense row. A row without any weight leaves `weights` empty,
// so its energy sums to zero and ends at the log floor.
std::vector<SparseFilter> sparse_filters(int mel_bins) {
    const int fft_bins = kWhisperFftSize / 2 + 1;
    const auto dense = mel_filterbank(mel_bins);
    std::vector<SparseFilter> filters(static_cast<std::size_t>(mel_bins));
    for (int bin = 0; bin < mel_bins; ++bin) {
        const float* row = dense.data() + static_cast<std::size_t>(bin) * fft_bins;
        int first = 0;
        while (first < fft_bins && row[first] == 0.0f) {
            ++first;
        }
        int last = fft_bins - 1;
        while (last > first && row[last] == 0.0f) {
            --last;
        }
        filters[bin].first = first;
        if (first < fft_bins) {
            filters[bin].weights.assign(row + first, row + last + 1);
        }
    }
    return filters;
}

// Whisper frames are centred on multiples of the hop: the signal is mirrored at both ends
// (without repeating the edge sample). Outside the mirrored range the signal counts as zero.
float reflected_sample(std::span<const float> samples, std::size_t total, std::ptrdiff_t index) {
    const auto n = static_cast<std::ptrdiff_t>(total);
    if (index < 0) {
        index = -index;
    } else if (index >= n) {
        // Mirrors around the last sample: with n = 1000, index 1000 reads 998 and 1002 reads 996.
        // Here n includes the padding, so the mirror sits at the padded end.
        index = 2 * (n - 1) - index;
    }
    // One reflection is not enough when the signal is shorter than the reach of a frame; such
    // indices are still out of range.
    if (index < 0 || index >= n) {
        return 0.0f;
    }
    const auto i = static_cast<std::size_t>(index);
    return i < samples.size() ? samples[i] : 0.0f;  // beyond the samples: the zero padding
}

}  // namespace

LogMelSpectrogram log_mel_spectrogram(std::span<const float> samples, int mel_bins,
                                      std::size_t padding_samples) {
    if (mel_bins <= 0) {
        throw std::invalid_argument("mel_bins must be positive");
    }
    const std::size_t total = samples.size() + padding_samples;
    LogMelSpectrogram result;
    result.mel_bins = mel_bins;
    // Whole hops only: 480000 samples give 3000 frames, and a remainder below 160 adds none. The
    // early return for zero frames also keeps the maximum at the end from being taken over an
    // empty range.
    result.frames = total / kWhisperHopLength;
    result.values.assign(static_cast<std::size_t>(mel_bins) * result.frames, 0.0f);
    if (result.frames == 0) {
        return result;
    }

    // Built on the first call that gets here and shared afterwards; `transform` is const and keeps
    // its working values on its own stack or in local vectors.
    static const Fft fft(kWhisperFftSize);
    const auto filters = sparse_filters(mel_bins);
    std::vector<float> window(kWhisperFftSize);
    for (int n = 0; n < kWhisperFftSize; ++n) {
        // Dividing by the full length, not length - 1, makes the window periodic: it is 0 at n = 0
        // and 1 at n = 200, with no second zero at the end.
        window[n] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kWhisperFftSize));
    }

    constexpr float kEnergyFloor = 1e-10f;
    const float log_floor = std::log10(kEnergyFloor);
    constexpr int half = kWhisperFftSize / 2;
    constexpr int fft_bins = half + 1;
    std::vector<cfloat> in(kWhisperFftSize);
    std::vector<cfloat> out(kWhisperFftSize);
    std::vector<float> power_a(fft_bins);
    std::vector<float> power_b(fft_bins);

    auto frame_sample = [&](std::size_t frame, int n) {
        // The cast to a signed type comes before `half` is subtracted, since the first frames
        // start below zero: frame 0 covers -200 to 199.
        const auto index = static_cast<std::ptrdiff_t>(frame * kWhisperHopLength) + n - half;
        if (index >= 0 && static_cast<std::size_t>(index) < samples.size()) {
            return samples[static_cast<std::size_t>(index)];
        }
        return reflected_sample(samples, total, index);
    };
    // Writes one column of the row-major result, one value per mel row. The floor keeps the
    // logarithm finite when the energy is zero.
    auto project = [&](const std::vector<float>& power, std::size_t frame) {
        for (int bin = 0; bin < mel_bins; ++bin) {
            const auto& filter = filters[bin];
            float energy = 0.0f;
            for (std::size_t j = 0; j < filter.weights.size(); ++j) {
                energy += filter.weights[j] * power[filter.first + j];
            }
            result.values[static_cast<std::size_t>(bin) * result.frames + frame] =
                std::log10(std::max(energy, kEnergyFloor));
        }
    };

    // Two real frames share one complex transform: frame a in the real part, frame b in the
    // imaginary part; their spectra are separated by the conjugate symmetry of real signals.
    for (std::size_t frame = 0; frame < result.frames; frame += 2) {
        // With an odd number of frames the last one travels alone: its imaginary part is zero and
        // `power_b` is not projected.
        const bool pair = frame + 1 < result.frames;
        bool silent = true;
        for (int n = 0; n < kWhisperFftSize; ++n) {
            const float a = frame_sample(frame, n) * window[n];
            const float b = pair ? frame_sample(frame + 1, n) * window[n] : 0.0f;
            silent = silent && a == 0.0f && b == 0.0f;
            in[n] = cfloat(a, b);
        }
        if (silent) {
            // The zero padding after the audio: no energy in any band, the floor of the log.
            for (int bin = 0; bin < mel_bins; ++bin) {
                result.values[static_cast<std::size_t>(bin) * result.frames + frame] = log_floor;
                if (pair) {
                    result.values[static_cast<std::size_t>(bin) * result.frames + frame + 1] =
                        log_floor;
                }
            }
            continue;
        }
        fft.transform(in.data(), out.data());
        for (int k = 0; k < fft_bins; ++k) {
            const cfloat z = out[k];
            // Bin k pairs with bin 400 - k; the modulo sends k = 0 to itself instead of one past
            // the end.
            const cfloat zc = std::conj(out[(kWhisperFftSize - k) % kWhisperFftSize]);
            const cfloat spectrum_a = 0.5f * (z + zc);
            // Multiplying by -i/2 divides by 2i, undoing the factor i under which frame b entered
            // the transform.
            const cfloat spectrum_b = times(cfloat(0.0f, -0.5f), z - zc);
            power_a[k] = std::norm(spectrum_a);
            power_b[k] = std::norm(spectrum_b);
        }
        project(power_a, frame);
        if (pair) {
            project(power_b, frame + 1);
        }
    }

    // The maximum spans the whole recording, so this can run only after the last frame, and
    // windows cut later share one scale. With top = 1, a value of -10 is raised to -7 and becomes
    // -0.75, while the top becomes 1.25.
    const float top = *std::max_element(result.values.begin(), result.values.end());
    for (auto& v : result.values) {
        v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
    }
    return result;
}

std::vector<float> feature_window(const LogMelSpectrogram& features, std::size_t first,
                                  std::size_t count) {
    std::vector<float> window(static_cast<std::size_t>(features.mel_bins) * count, 0.0f);
    // Must precede the subtraction below, which is unsigned and would wrap around for a start past
    // the end.
    if (first >= features.frames) {
        return window;
    }
    const std::size_t available = std::min(count, features.frames - first);
    for (int bin = 0; bin < features.mel_bins; ++bin) {
        // Rows are `frames` apart in the source but `count` apart in the window, so each is copied
        // separately. With 3500 frames, first = 3000 and count = 3000, each row gets 500 values
        // and 2500 zeros.
        const float* source =
            features.values.data() + static_cast<std::size_t>(bin) * features.frames + first;
        std::copy(source, source + available,
                  window.data() + static_cast<std::size_t>(bin) * count);
    }
    return window;
}

}  // namespace clipwise::speech
