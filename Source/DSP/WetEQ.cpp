#include "WetEQ.h"

#include <cmath>

namespace nuvar
{
namespace
{
constexpr float defaultQ = 0.707f;

double sanitiseFrequency (float frequency, double sampleRate) noexcept
{
    if (! std::isfinite (frequency))
        frequency = 1000.0f;
    return std::clamp ((double) frequency, 20.0, 0.45 * sampleRate);
}

double gainFactor (float gainDb) noexcept
{
    if (! std::isfinite (gainDb))
        gainDb = 0.0f;
    const double factor = gainDb > -60.0f ? std::pow (10.0, gainDb / 20.0) : 0.0;
    return std::max (factor, 1.0e-15);
}

float sanitiseQ (float q) noexcept { return std::isfinite (q) ? q : defaultQ; }
double shelfQ (float q) noexcept { return std::clamp ((double) sanitiseQ (q), 0.05, 40.0); }

bool nearlyEqual (float a, float b) noexcept
{
    return a == b || std::abs (a - b) <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace

bool WetEQ::Settings::sameResponseAs (const Settings& o) const noexcept
{
    return lowType == o.lowType && lowSlope == o.lowSlope && highType == o.highType && highSlope == o.highSlope
           && nearlyEqual (lowFreq, o.lowFreq) && nearlyEqual (lowGain, o.lowGain) && nearlyEqual (lowQ, o.lowQ)
           && nearlyEqual (lowMidFreq, o.lowMidFreq) && nearlyEqual (lowMidGain, o.lowMidGain) && nearlyEqual (lowMidQ, o.lowMidQ)
           && nearlyEqual (hiMidFreq, o.hiMidFreq) && nearlyEqual (hiMidGain, o.hiMidGain) && nearlyEqual (hiMidQ, o.hiMidQ)
           && nearlyEqual (highFreq, o.highFreq) && nearlyEqual (highGain, o.highGain) && nearlyEqual (highQ, o.highQ);
}

void WetEQ::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // Every section gets its own second-order coefficient object shared by both
    // channels; giving the filters their state here keeps the audio thread
    // free of allocations when sections join the cascade later.
    for (auto& section : sections)
        section = new juce::dsp::IIR::Coefficients<double> (1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
    built = false;
    activeCount = 0;
    reset();
    rebuildCoefficients();
    reset();
}

void WetEQ::reset() noexcept
{
    states.fill ({});
}

int WetEQ::appendButterworth (int first, bool highPass, float frequency, float q, int numSections) noexcept
{
    const int n = std::clamp (numSections, 1, 4);
    q = sanitiseQ (q);
    const float qScale = q >= 0.05f ? std::min (q, 40.0f) / 0.70711f : 0.07071036f;
    const double f = frequency < 20.0f ? 20.0 : std::min ((double) frequency, 0.45 * sampleRate);
    const double k = std::tan (juce::MathConstants<double>::pi * f / sampleRate);
    const double c = highPass ? k : 1.0 / k;

    for (int j = 0; j < n; ++j)
    {
        double qj = butterworthQ[(size_t) n][(size_t) j];
        if (j == n - 1)
            qj *= qScale; // the user's Q shapes the resonance at the corner
        const double inverseQ = qj < 0.05 ? 20.0 : 1.0 / std::min (qj, 40.0);
        const double norm = 1.0 / (1.0 + c * inverseQ + c * c);
        const double a1 = (highPass ? 2.0 * (c * c - 1.0) : 2.0 * (1.0 - c * c)) * norm;
        const double a2 = (1.0 - c * inverseQ + c * c) * norm;
        const double b1 = (highPass ? -2.0 : 2.0) * norm;
        *sections[(size_t) (first + j)] = SectionCoefficients { norm, b1, norm, 1.0, a1, a2 };
    }
    return first + n;
}

void WetEQ::rebuildCoefficients() noexcept
{
    using Array = juce::dsp::IIR::ArrayCoefficients<double>;
    const auto& s = settings;
    int count = 0;

    if (s.lowType == 1)
        count = appendButterworth (count, true, s.lowFreq, s.lowQ, s.lowSlope);
    else
        *sections[(size_t) count++] = Array::makeLowShelf (sampleRate, sanitiseFrequency (s.lowFreq, sampleRate), shelfQ (s.lowQ), gainFactor (s.lowGain));

    *sections[(size_t) count++] = Array::makePeakFilter (sampleRate, sanitiseFrequency (s.lowMidFreq, sampleRate), shelfQ (s.lowMidQ), gainFactor (s.lowMidGain));
    *sections[(size_t) count++] = Array::makePeakFilter (sampleRate, sanitiseFrequency (s.hiMidFreq, sampleRate), shelfQ (s.hiMidQ), gainFactor (s.hiMidGain));

    if (s.highType == 1)
        count = appendButterworth (count, false, s.highFreq, s.highQ, s.highSlope);
    else
        *sections[(size_t) count++] = Array::makeHighShelf (sampleRate, sanitiseFrequency (s.highFreq, sampleRate), shelfQ (s.highQ), gainFactor (s.highGain));

    // Filters that join the cascade start from silence; those that stay keep
    // their state, so a coefficient change takes effect at once.
    for (int k = activeCount; k < count; ++k)
        states[(size_t) k] = {};
    for (size_t k = 0; k < (size_t) count; ++k)
    {
        const double* raw = sections[k]->getRawCoefficients(); // b0 b1 b2 a1 a2
        // At 0 dB the shelf formulas leave b0 a rounding away from 1 (a part
        // in 1e16, far below what a float sample holds); the rest match exactly.
        passesUnchanged[k] = std::abs (raw[0] - 1.0) < 1.0e-12 && raw[1] == raw[3] && raw[2] == raw[4];
    }
    activeCount = count;
    appliedSettings = settings;
    built = true;
}

void WetEQ::process (float* left, float* right, int numSamples, const Settings& candidate) noexcept
{
    settings.enabled = candidate.enabled;
    if (! built || ! candidate.sameResponseAs (appliedSettings))
    {
        settings = candidate;
        rebuildCoefficients();
    }
    if (! candidate.enabled)
        return;

    for (int start = 0; start < numSamples; start += sliceLength)
        processSlice (left + start, right + start, std::min (sliceLength, numSamples - start));
}

void WetEQ::processSlice (float* left, float* right, int numSamples) noexcept
{
    // Both channels go through every section sample by sample: the twenty
    // recursions do not wait on each other, so they overlap in the processor.
    // Each section's arithmetic is the biquad's transposed direct form II.
    //
    // A section at 0 dB whose state is all zero passes its input through (b
    // equals a, so its output is its input and its state stays zero, or
    // within a part in 1e16 of them until the slice's end flushes it): it is
    // left out, and a slice with no other section is untouched.
    std::array<size_t, maxSections> running {}; // the sections that run, in order
    size_t count = 0;
    for (size_t k = 0; k < (size_t) std::clamp (activeCount, 0, maxSections); ++k)
        if (! (passesUnchanged[k] && states[k].isZero()))
            running[count++] = k;
    if (count == 0)
        return;

    std::array<std::array<double, 5>, maxSections> c {}; // b0 b1 b2 a1 a2, normalised
    std::array<SectionState, maxSections> s {};
    for (size_t k = 0; k < count; ++k)
    {
        const double* raw = sections[running[k]]->getRawCoefficients();
        for (size_t j = 0; j < 5; ++j)
            c[k][j] = raw[j];
        s[k] = states[running[k]];
    }

#if JUCE_USE_SSE_INTRINSICS
    // Left and right side by side in one register: the same double arithmetic
    // in each lane, half the instructions.
    __m128d cc[maxSections][5], s1[maxSections], s2[maxSections];
    for (size_t k = 0; k < count; ++k)
    {
        for (size_t j = 0; j < 5; ++j)
            cc[k][j] = _mm_set1_pd (c[k][j]);
        s1[k] = _mm_setr_pd (s[k].left1, s[k].right1);
        s2[k] = _mm_setr_pd (s[k].left2, s[k].right2);
    }
    for (int i = 0; i < numSamples; ++i)
    {
        __m128d x = _mm_setr_pd ((double) left[i], (double) right[i]);
        for (size_t k = 0; k < count; ++k)
        {
            const __m128d* q = cc[k];
            const __m128d out = _mm_add_pd (_mm_mul_pd (x, q[0]), s1[k]);
            s1[k] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (x, q[1]), _mm_mul_pd (out, q[3])), s2[k]);
            s2[k] = _mm_sub_pd (_mm_mul_pd (x, q[2]), _mm_mul_pd (out, q[4]));
            x = out;
        }
        double lr[2];
        _mm_storeu_pd (lr, x);
        left[i] = (float) lr[0];
        right[i] = (float) lr[1];
    }
    for (size_t k = 0; k < count; ++k)
    {
        double v1[2], v2[2];
        _mm_storeu_pd (v1, s1[k]);
        _mm_storeu_pd (v2, s2[k]);
        s[k] = { v1[0], v2[0], v1[1], v2[1] };
    }
#else
    for (int i = 0; i < numSamples; ++i)
    {
        double l = left[i], r = right[i];
        for (size_t k = 0; k < count; ++k)
        {
            const auto& q = c[k];
            auto& state = s[k];
            const double outL = (l * q[0]) + state.left1;
            const double outR = (r * q[0]) + state.right1;
            state.left1 = (l * q[1]) - (outL * q[3]) + state.left2;
            state.right1 = (r * q[1]) - (outR * q[3]) + state.right2;
            state.left2 = (l * q[2]) - (outL * q[4]);
            state.right2 = (r * q[2]) - (outR * q[4]);
            l = outL;
            r = outR;
        }
        left[i] = (float) l;
        right[i] = (float) r;
    }
#endif

    // Tiny state values would decay into denormals.
    for (size_t k = 0; k < count; ++k)
        for (double* v : { &s[k].left1, &s[k].left2, &s[k].right1, &s[k].right2 })
            juce::dsp::util::snapToZero (*v);
    for (size_t k = 0; k < count; ++k)
        states[running[k]] = s[k];
}
} // namespace nuvar
