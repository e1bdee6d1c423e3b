/*
 * Computes real-signal FFTs of a power-of-two size by packing even samples as real and odd samples
 * as imaginary parts of a half-length complex sequence, transforming that with ping-pong Stockham
 * passes, and then splitting or joining the two half spectra. The constructor builds each pass's
 * twiddle tables, the split factors and two pairs of work buffers. forward() and inverse() fill
 * buffer 0, call transformHalf(), and read whichever buffer it names. Both transforms share those
 * buffers, so one object serves one call at a time.
 */
#include "RealFFT.h"

#include "Float4.h"

#include <cassert>
#include <cmath>

namespace nuvar
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Lanes 3, 2, 1, 0 of the four floats at p.
inline Float4 loadReversed (const float* p) noexcept
{
#if NUVAR_FLOAT4_SSE2
    const __m128 v = _mm_loadu_ps (p);
    // _MM_SHUFFLE (0, 1, 2, 3) puts source lane 3 in lane 0, lane 2 in lane 1, and so on.
    return { _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)) };
#else
    return Float4::make (p[3], p[2], p[1], p[0]);
#endif
}

// Stores a, b, c, d as the columns of a 4 x 4 block: p[4j + 0..3] = a[j], b[j], c[j], d[j].
inline void storeTransposed (float* p, Float4 a, Float4 b, Float4 c, Float4 d) noexcept
{
#if NUVAR_FLOAT4_SSE2
    // After the transpose, a holds lane 0 of all four inputs, b holds lane 1, and so on, which the
    // four stores lay out as p[4j + 0..3].
    _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
    _mm_storeu_ps (p, a.v);
    _mm_storeu_ps (p + 4, b.v);
    _mm_storeu_ps (p + 8, c.v);
    _mm_storeu_ps (p + 12, d.v);
#else
    for (int j = 0; j < 4; ++j)
    {
        p[4 * j] = a.v[j];
        p[4 * j + 1] = b.v[j];
        p[4 * j + 2] = c.v[j];
        p[4 * j + 3] = d.v[j];
    }
#endif
}

// Four complex values in split form, one per lane.
struct Complex4
{
    Float4 re, im;
};

inline Complex4 operator+ (Complex4 a, Complex4 b) noexcept { return { a.re + b.re, a.im + b.im }; }
inline Complex4 operator- (Complex4 a, Complex4 b) noexcept { return { a.re - b.re, a.im - b.im }; }
inline Complex4 times (Complex4 a, Float4 wr, Float4 wi) noexcept { return { a.re * wr - a.im * wi, a.re * wi + a.im * wr }; }
// Multiplying by i turns (re, im) into (-im, re).
inline Complex4 timesI (Complex4 a) noexcept { return { Float4::fill (0.0f) - a.im, a.re }; }

// One radix-4 butterfly of the forward transform: a, b, c, d are the four
// quarters' values; the outputs before their twiddles are
// a + b + c + d, a - ib - c + id, a - b + c - d, a + ib - c - id.
struct Butterfly4
{
    Complex4 y0, y1, y2, y3;

    Butterfly4 (Complex4 a, Complex4 b, Complex4 c, Complex4 d) noexcept
    {
        // jbmd is i (b - d), so y1 = a - c - i (b - d) and y3 = a - c + i (b - d), as listed
        // above.
        const auto apc = a + c, amc = a - c, bpd = b + d, jbmd = timesI (b - d);
        y0 = apc + bpd;
        y1 = amc - jbmd;
        y2 = apc - bpd;
        y3 = amc + jbmd;
    }
};
} // namespace

RealFFT::RealFFT (int sizeToUse) : size (sizeToUse), half (sizeToUse / 2)
{
    // The minimum keeps half at 32 or more, so the first pass is always radix-4 with a quarter
    // that is a multiple of four, and every later stride is a multiple of four, as the four-wide
    // loops need.
    assert (size >= minSize && size <= maxSize && (size & (size - 1)) == 0);

    // Each pass splits sub-transforms of `length` points into four (or into two, when only two
    // points are left) and multiplies the stride by the same radix. A half of 32 gives passes of
    // length 32, 8 and 2 with strides 1, 4 and 16; a half of 64 gives three radix-4 passes.
    for (int length = half, stride = 1; length > 1;)
    {
        Pass pass;
        pass.length = length;
        pass.stride = stride;
        pass.radix4 = length >= 4;
        if (pass.radix4)
        {
            const int quarter = length / 4;
            for (auto* table : { &pass.w1r, &pass.w1i, &pass.w2r, &pass.w2i, &pass.w3r, &pass.w3i })
                table->resize ((size_t) quarter);
            for (int p = 0; p < quarter; ++p)
            {
                const double angle = -2.0 * pi * p / length;
                pass.w1r[(size_t) p] = (float) std::cos (angle);
                pass.w1i[(size_t) p] = (float) std::sin (angle);
                pass.w2r[(size_t) p] = (float) std::cos (2.0 * angle);
                pass.w2i[(size_t) p] = (float) std::sin (2.0 * angle);
                pass.w3r[(size_t) p] = (float) std::cos (3.0 * angle);
                pass.w3i[(size_t) p] = (float) std::sin (3.0 * angle);
            }
        }
        const int radix = pass.radix4 ? 4 : 2;
        passes.push_back (std::move (pass));
        length /= radix;
        stride *= radix;
    }

    splitRe.resize ((size_t) half);
    splitIm.resize ((size_t) half);
    for (int k = 0; k < half; ++k)
    {
        const double angle = -2.0 * pi * k / size;
        splitRe[(size_t) k] = (float) std::cos (angle);
        splitIm[(size_t) k] = (float) std::sin (angle);
    }
    // Both work buffers start zeroed; each transform writes all half values of a buffer before any
    // pass reads them.
    for (int b = 0; b < 2; ++b)
    {
        bufferRe[b].assign ((size_t) half, 0.0f);
        bufferIm[b].assign ((size_t) half, 0.0f);
    }
}

// The first pass (stride 1): four neighbouring butterflies at a time, their
// outputs interleaved by a transpose.
void RealFFT::firstPass (const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) noexcept
{
    const int quarter = pass.length / 4;
    // Four butterflies per step. At stride 1 each butterfly's outputs 0..3 go to adjacent slots
    // 4p..4p+3, so the four vector results are transposed rather than stored lane by lane.
    for (int p = 0; p < quarter; p += 4)
    {
        const Complex4 a { Float4::load (xr + p), Float4::load (xi + p) };
        const Complex4 b { Float4::load (xr + p + quarter), Float4::load (xi + p + quarter) };
        const Complex4 c { Float4::load (xr + p + 2 * quarter), Float4::load (xi + p + 2 * quarter) };
        const Complex4 d { Float4::load (xr + p + 3 * quarter), Float4::load (xi + p + 3 * quarter) };
        const Butterfly4 bf (a, b, c, d);
        const auto y1 = times (bf.y1, Float4::load (pass.w1r.data() + p), Float4::load (pass.w1i.data() + p));
        const auto y2 = times (bf.y2, Float4::load (pass.w2r.data() + p), Float4::load (pass.w2i.data() + p));
        const auto y3 = times (bf.y3, Float4::load (pass.w3r.data() + p), Float4::load (pass.w3i.data() + p));
        storeTransposed (yr + 4 * p, bf.y0.re, y1.re, y2.re, y3.re);
        storeTransposed (yi + 4 * p, bf.y0.im, y1.im, y2.im, y3.im);
    }
}

// A later radix-4 pass (stride of at least 4): four neighbouring sub-transforms
// share each twiddle factor.
void RealFFT::radix4Pass (const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) noexcept
{
    const int quarter = pass.length / 4, s = pass.stride;
    const int quarterSpan = s * quarter;
    // Butterfly p of every sub-transform uses the same twiddles, so they are broadcast once. The
    // inner loop walks q over the s interleaved sub-transforms, four at a time, with inputs
    // quarterSpan apart and outputs at 4 s p + j s + q.
    for (int p = 0; p < quarter; ++p)
    {
        const auto w1r = Float4::fill (pass.w1r[(size_t) p]), w1i = Float4::fill (pass.w1i[(size_t) p]);
        const auto w2r = Float4::fill (pass.w2r[(size_t) p]), w2i = Float4::fill (pass.w2i[(size_t) p]);
        const auto w3r = Float4::fill (pass.w3r[(size_t) p]), w3i = Float4::fill (pass.w3i[(size_t) p]);
        const float* ar = xr + s * p;
        const float* ai = xi + s * p;
        float* outR = yr + 4 * s * p;
        float* outI = yi + 4 * s * p;
        for (int q = 0; q < s; q += 4)
        {
            const Complex4 a { Float4::load (ar + q), Float4::load (ai + q) };
            const Complex4 b { Float4::load (ar + q + quarterSpan), Float4::load (ai + q + quarterSpan) };
            const Complex4 c { Float4::load (ar + q + 2 * quarterSpan), Float4::load (ai + q + 2 * quarterSpan) };
            const Complex4 d { Float4::load (ar + q + 3 * quarterSpan), Float4::load (ai + q + 3 * quarterSpan) };
            const Butterfly4 bf (a, b, c, d);
            bf.y0.re.store (outR + q);
            bf.y0.im.store (outI + q);
            const auto y1 = times (bf.y1, w1r, w1i);
            y1.re.store (outR + s + q);
            y1.im.store (outI + s + q);
            const auto y2 = times (bf.y2, w2r, w2i);
            y2.re.store (outR + 2 * s + q);
            y2.im.store (outI + 2 * s + q);
            const auto y3 = times (bf.y3, w3r, w3i);
            y3.re.store (outR + 3 * s + q);
            y3.im.store (outI + 3 * s + q);
        }
    }
}

// The last pass when the half length is an odd power of two.
void RealFFT::radix2Pass (const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) noexcept
{
    const int s = pass.stride;
    // A two-point transform needs no twiddle: each of the s interleaved pairs becomes a + b and a
    // - b.
    for (int q = 0; q < s; q += 4)
    {
        const auto ar = Float4::load (xr + q), ai = Float4::load (xi + q);
        const auto br = Float4::load (xr + q + s), bi = Float4::load (xi + q + s);
        (ar + br).store (yr + q);
        (ai + bi).store (yi + q);
        (ar - br).store (yr + q + s);
        (ai - bi).store (yi + q + s);
    }
}

int RealFFT::transformHalf() noexcept
{
    // Pass i reads buffer `source` and writes the other one. With three passes the result ends in
    // buffer 1; with four it ends in buffer 0.
    int source = 0;
    for (size_t i = 0; i < passes.size(); ++i)
    {
        const auto& pass = passes[i];
        const int target = 1 - source;
        const float* xr = bufferRe[source].data();
        const float* xi = bufferIm[source].data();
        float* yr = bufferRe[target].data();
        float* yi = bufferIm[target].data();
        // The first pass is always radix-4 because of the constructor's size bound, so it never
        // needs the radix-2 case.
        if (i == 0)
            firstPass (pass, xr, xi, yr, yi);
        else if (pass.radix4)
            radix4Pass (pass, xr, xi, yr, yi);
        else
            radix2Pass (pass, xr, xi, yr, yi);
        source = target;
    }
    return source;
}

void RealFFT::forward (const float* input, float* re, float* im) noexcept
{
    float* zr = bufferRe[0].data();
    float* zi = bufferIm[0].data();
    // Even samples become real parts and odd samples imaginary parts: x = 1, 2, 3, 4, ... gives
    // the complex input 1 + 2i, 3 + 4i, ...
    for (int n = 0; n < half; ++n)
    {
        zr[n] = input[2 * n];
        zi[n] = input[2 * n + 1];
    }
    const int result = transformHalf();
    zr = bufferRe[result].data();
    zi = bufferIm[result].data();

    // The even and odd samples' spectra E and O from the half-length transform
    // Z: E[k] = (Z[k] + conj Z[h-k]) / 2, O[k] = (Z[k] - conj Z[h-k]) / 2i, and
    // X[k] = E[k] + w^k O[k].
    const auto splitBin = [&] (int k)
    {
        // sum is Z[k] + conj Z[h-k] and dif is Z[k] - conj Z[h-k]. Dividing dif by 2i turns (difR,
        // difI) into (difI, -difR) / 2 before w^k multiplies it.
        const float sumR = zr[k] + zr[half - k], sumI = zi[k] - zi[half - k];
        const float difR = zr[k] - zr[half - k], difI = zi[k] + zi[half - k];
        const float wr = splitRe[(size_t) k], wi = splitIm[(size_t) k];
        re[k] = 0.5f * (sumR + (wr * difI + wi * difR));
        im[k] = 0.5f * (sumI + (wi * difI - wr * difR));
    };
    // Bin 0 pairs with itself: E[0] = zr[0] and O[0] = zi[0] are real. Since w^0 = 1 and w^half =
    // -1, X[0] = E + O and X[half] = E - O, which are packed into re[0] and im[0].
    const float dc = zr[0] + zi[0], nyquist = zr[0] - zi[0];
    // Bins 1 to 3 go one at a time so that the four-wide loop starts at 4; at k = 0 the reversed
    // load would reach index half.
    for (int k = 1; k < 4; ++k)
        splitBin (k);
    const auto halfGain = Float4::fill (0.5f);
    for (int k = 4; k < half; k += 4)
    {
        const auto ar = Float4::load (zr + k), ai = Float4::load (zi + k);
        // Lane j of br holds zr[half - k - j], the mirror partner of bin k + j. With half = 32 and
        // k = 4 it reads zr[25..28] backwards, as 28, 27, 26, 25.
        const auto br = loadReversed (zr + half - k - 3), bi = loadReversed (zi + half - k - 3);
        const auto sumR = ar + br, sumI = ai - bi, difR = ar - br, difI = ai + bi;
        const auto wr = Float4::load (splitRe.data() + k), wi = Float4::load (splitIm.data() + k);
        (halfGain * (sumR + (wr * difI + wi * difR))).store (re + k);
        (halfGain * (sumI + (wi * difI - wr * difR))).store (im + k);
    }
    re[0] = dc;
    im[0] = nyquist;
}

void RealFFT::inverse (const float* re, const float* im, float* output) noexcept
{
    // Z[k] = E[k] + i O[k] with E[k] = X[k] + conj X[h-k] and
    // O[k] = (X[k] - conj X[h-k]) conj (w^k) (twice the true values), written
    // with real and imaginary parts swapped so that the forward passes give
    // the inverse transform with its parts swapped back.
    float* zr = bufferIm[0].data();
    float* zi = bufferRe[0].data();
    const auto joinBin = [&] (int k)
    {
        // These are the same sums as in forward(), read from the spectrum. dif times conj (w^k) is
        // then multiplied by i and added to sum.
        const float sumR = re[k] + re[half - k], sumI = im[k] - im[half - k];
        const float difR = re[k] - re[half - k], difI = im[k] + im[half - k];
        const float wr = splitRe[(size_t) k], wi = splitIm[(size_t) k];
        zr[k] = sumR - (difI * wr - difR * wi);
        zi[k] = sumI + (difR * wr + difI * wi);
    };
    // Bin 0 undoes the packing of forward(): re[0] + im[0] = 2 E[0] and re[0] - im[0] = 2 O[0],
    // both real, so they are twice the true values like the other bins.
    zr[0] = re[0] + im[0];
    zi[0] = re[0] - im[0];
    for (int k = 1; k < 4; ++k)
        joinBin (k);
    for (int k = 4; k < half; k += 4)
    {
        const auto ar = Float4::load (re + k), ai = Float4::load (im + k);
        const auto br = loadReversed (re + half - k - 3), bi = loadReversed (im + half - k - 3);
        const auto sumR = ar + br, sumI = ai - bi, difR = ar - br, difI = ai + bi;
        const auto wr = Float4::load (splitRe.data() + k), wi = Float4::load (splitIm.data() + k);
        (sumR - (difI * wr - difR * wi)).store (zr + k);
        (sumI + (difR * wr + difI * wi)).store (zi + k);
    }

    // The doubling in the join and the unscaled half-length passes (a factor of half) together
    // make the output size times the signal.
    const int result = transformHalf();
    const float* outR = bufferIm[result].data();
    const float* outI = bufferRe[result].data();
    // outR and outI are the swapped-back real and imaginary parts, which become the even and odd
    // samples again.
    for (int n = 0; n < half; ++n)
    {
        output[2 * n] = outR[n];
        output[2 * n + 1] = outI[n];
    }
}
} // namespace nuvar
