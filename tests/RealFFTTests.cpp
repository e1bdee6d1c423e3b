// The real-input FFT against a direct DFT in double precision, and its
// inverse against the signal it came from.
#include "AudioThreadChecks.h"
#include "DSP/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
std::vector<float> randomSignal (int size, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x ((size_t) size);
    for (auto& v : x)
        v = uniform (generator);
    return x;
}

// X[k] for k = 0 ... size / 2 in double precision.
std::vector<std::complex<double>> directDft (const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> spectrum (n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum;
        for (size_t t = 0; t < n; ++t)
        {
            // The angle reduced exactly before the sine and cosine.
            const double angle = -2.0 * 3.14159265358979323846 * (double) ((k * t) % n) / (double) n;
            sum += (double) x[t] * std::complex<double> (std::cos (angle), std::sin (angle));
        }
        spectrum[k] = sum;
    }
    return spectrum;
}

class RealFFTSizes : public ::testing::TestWithParam<int>
{
};
} // namespace

// Every bin within a small multiple of single precision's rounding of the
// signal's energy: a transform of n points rounds about log2 n times.
TEST_P (RealFFTSizes, ForwardMatchesTheDirectTransform)
{
    const int size = GetParam();
    for (unsigned seed : { 1u, 2u })
    {
        const auto x = randomSignal (size, seed);
        const auto expected = directDft (x);
        nuvar::RealFFT fft (size);
        std::vector<float> re ((size_t) size / 2), im ((size_t) size / 2);
        fft.forward (x.data(), re.data(), im.data());

        double energy = 0.0;
        for (float v : x)
            energy += (double) v * v;
        // Parseval: a bin's rounding error is measured against sqrt (n * energy).
        const double scale = std::sqrt (size * energy);
        const double bound = 1.0e-6 * std::log2 ((double) size) * scale / std::sqrt ((double) size) * 4.0;

        double largest = std::abs (re[0] - expected[0].real());
        largest = std::max (largest, std::abs (im[0] - expected[(size_t) size / 2].real()));
        for (int k = 1; k < size / 2; ++k)
            largest = std::max (largest, std::abs (std::complex<double> (re[(size_t) k], im[(size_t) k]) - expected[(size_t) k]));
        EXPECT_LE (largest, bound) << "size " << size;
    }
}

TEST_P (RealFFTSizes, InverseOfForwardGivesTheSignalTimesItsLength)
{
    const int size = GetParam();
    const auto x = randomSignal (size, 7);
    nuvar::RealFFT fft (size);
    std::vector<float> re ((size_t) size / 2), im ((size_t) size / 2), back ((size_t) size);
    fft.forward (x.data(), re.data(), im.data());
    const auto keptRe = re, keptIm = im;
    fft.inverse (re.data(), im.data(), back.data());
    EXPECT_EQ (re, keptRe) << "the inverse only reads the spectrum";
    EXPECT_EQ (im, keptIm);

    double largest = 0.0;
    for (int n = 0; n < size; ++n)
        largest = std::max (largest, std::abs ((double) back[(size_t) n] / size - x[(size_t) n]));
    EXPECT_LE (largest, 2.0e-7 * std::log2 ((double) size) * 4.0) << "size " << size;
}

// A single bin of the inverse is a sampled cosine or sine.
TEST_P (RealFFTSizes, InverseOfOneBinIsASinusoid)
{
    const int size = GetParam();
    nuvar::RealFFT fft (size);
    std::vector<float> re ((size_t) size / 2, 0.0f), im ((size_t) size / 2, 0.0f), out ((size_t) size);
    for (int k : { 0, 1, 3, size / 4, size / 2 - 1, size / 2 })
    {
        std::fill (re.begin(), re.end(), 0.0f);
        std::fill (im.begin(), im.end(), 0.0f);
        if (k == 0)
            re[0] = 1.0f;
        else if (k == size / 2)
            im[0] = 1.0f;
        else
            im[(size_t) k] = 1.0f; // X[k] = i, X[n-k] = -i: a real signal of -2 sin
        fft.inverse (re.data(), im.data(), out.data());
        double largest = 0.0;
        for (int t = 0; t < size; ++t)
        {
            const double angle = 2.0 * 3.14159265358979323846 * (double) (((long) k * t) % size) / size;
            const double expected = k == 0 ? 1.0 : (k == size / 2 ? std::cos (angle) : -2.0 * std::sin (angle));
            largest = std::max (largest, std::abs (out[(size_t) t] - expected));
        }
        EXPECT_LE (largest, 1.0e-5) << "size " << size << ", bin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P (PowersOfTwo, RealFFTSizes, ::testing::Values (64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768),
                          [] (const ::testing::TestParamInfo<int>& param) { return "Size" + std::to_string (param.param); });

TEST (RealFFT, TransformsDoNotAllocate)
{
    nuvar::RealFFT fft (4096);
    const auto x = randomSignal (4096, 3);
    std::vector<float> re (2048), im (2048), out (4096);
    halcyne_test::resetAudioThreadCounts();
    {
        halcyne_test::ScopedAudioThreadWatch watch;
        fft.forward (x.data(), re.data(), im.data());
        fft.inverse (re.data(), im.data(), out.data());
    }
    EXPECT_EQ (halcyne_test::allocationsSeen(), 0);
}
