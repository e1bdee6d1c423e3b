#pragma once

#include <vector>

namespace nuvar
{
// A fast Fourier transform of real signals whose length is a power of two
// from 64 to 32768, in single precision. The signal is transformed as a
// complex sequence of half the length (even samples real, odd samples
// imaginary) by radix-4 Stockham passes, four butterflies at a time, and then
// split into the real signal's spectrum. Everything is set up by the
// constructor; the transforms neither allocate nor lock.
//
// Spectra are kept as separate real and imaginary arrays of size / 2 values:
// bin k (0 < k < size / 2) is re[k] + i im[k]; re[0] holds the DC value and
// im[0] the value at half the sampling rate (both are real).
class RealFFT
{
public:
    static constexpr int minSize = 64, maxSize = 32768;

    explicit RealFFT (int size);

    int getSize() const noexcept { return size; }

    // X[k] = sum x[n] e^(-2 pi i k n / size), no scaling.
    void forward (const float* input, float* re, float* im) noexcept;
    // The inverse transform times `size`: inverse (forward (x)) = size * x.
    // The spectrum is only read.
    void inverse (const float* re, const float* im, float* output) noexcept;

private:
    struct Pass
    {
        int length, stride; // of the sub-transforms this pass splits
        bool radix4;
        // Twiddle factors w^p, w^2p, w^3p for p < length / 4, w = e^(-2 pi i / length).
        std::vector<float> w1r, w1i, w2r, w2i, w3r, w3i;
    };

    int size, half;
    std::vector<Pass> passes;
    // The split between the two half-length spectra: e^(-2 pi i k / size).
    std::vector<float> splitRe, splitIm;
    std::vector<float> bufferRe[2], bufferIm[2];

    // Runs the passes on buffer 0; returns the index of the buffer holding the result.
    int transformHalf() noexcept;
    void firstPass (const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) noexcept;
    void radix4Pass (const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) noexcept;
    void radix2Pass (const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) noexcept;
};
} // namespace nuvar
