// The FDN reverb engine on its own, measured from rendered audio at 48 kHz.
#include "DSP/FDNReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr double baseLengthMs[] { 23.31, 29.11, 34.51, 41.09, 47.53, 53.87, 61.03, 67.31 };

using Settings = nuvar::FDNReverb::Settings;

Settings makeSettings (float size, float decay, float damping, float modDepth)
{
    Settings s;
    s.size = size;
    s.decay = decay;
    s.damping = damping;
    s.modDepth = modDepth;
    return s;
}

struct Stereo
{
    explicit Stereo (int numSamples) : left ((size_t) numSamples, 0.0f), right ((size_t) numSamples, 0.0f) {}
    int size() const { return (int) left.size(); }
    std::vector<float> left, right;
};

// Runs samples [from, to) through the engine in place, in blocks.
void run (nuvar::FDNReverb& reverb, Stereo& audio, const Settings& settings, int blockSize = 512, int from = 0,
          int to = -1)
{
    if (to < 0)
        to = audio.size();
    for (int start = from; start < to; start += blockSize)
        reverb.process (audio.left.data() + start, audio.right.data() + start, std::min (blockSize, to - start),
                        settings);
}

Stereo impulseResponse (const Settings& settings, double seconds, int blockSize = 512)
{
    nuvar::FDNReverb reverb;
    reverb.prepare (fs);
    Stereo audio ((int) (seconds * fs));
    audio.left[0] = audio.right[0] = 1.0f;
    run (reverb, audio, settings, blockSize);
    return audio;
}

// Uniform noise in [-amplitude, amplitude), different on the two sides.
void fillNoise (Stereo& audio, int from, int to, float amplitude, unsigned seed = 1)
{
    unsigned x = seed;
    auto next = [&x, amplitude]
    {
        x = x * 1664525u + 1013904223u;
        return amplitude * ((float) (x >> 8) / 8388608.0f - 1.0f);
    };
    for (int i = from; i < to; ++i)
    {
        audio.left[(size_t) i] = next();
        audio.right[(size_t) i] = next();
    }
}

bool allFinite (const Stereo& audio)
{
    for (int i = 0; i < audio.size(); ++i)
        if (! std::isfinite (audio.left[(size_t) i]) || ! std::isfinite (audio.right[(size_t) i]))
            return false;
    return true;
}

double peak (const Stereo& audio, int from, int to)
{
    double p = 0.0;
    for (int i = from; i < to; ++i)
        p = std::max ({ p, (double) std::abs (audio.left[(size_t) i]), (double) std::abs (audio.right[(size_t) i]) });
    return p;
}

double energy (const Stereo& audio, int from, int to)
{
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e += (double) audio.left[(size_t) i] * audio.left[(size_t) i]
             + (double) audio.right[(size_t) i] * audio.right[(size_t) i];
    return e;
}

double toDb (double power) { return 10.0 * std::log10 (std::max (power, 1.0e-30)); }

// The octave band around `centreHz` (two cascaded band-pass biquads, constant
// peak gain): decay times are read where the tank's own filters matter least.
Stereo octaveBand (const Stereo& audio, double centreHz)
{
    const double w = 2.0 * pi * centreHz / fs;
    const double alpha = std::sin (w) * std::sinh (std::log (2.0) / 2.0 * w / std::sin (w)); // one octave wide
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    Stereo out (audio.size());
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto& x = channel == 0 ? audio.left : audio.right;
        auto& y = channel == 0 ? out.left : out.right;
        double state[2][4] {}; // per section: x[n-1], x[n-2], y[n-1], y[n-2]
        for (size_t i = 0; i < x.size(); ++i)
        {
            double v = x[i];
            for (auto& st : state)
            {
                const double r = b0 * v + b2 * st[1] - a1 * st[2] - a2 * st[3];
                st[1] = st[0];
                st[0] = v;
                st[3] = st[2];
                st[2] = r;
                v = r;
            }
            y[i] = (float) v;
        }
    }
    return out;
}

// Decay time from the energy decay curve (Schroeder backward integration): a
// least-squares line through the -5 to -35 dB part, extrapolated to -60 dB.
double measuredDecaySeconds (const Stereo& audio)
{
    const int n = audio.size();
    std::vector<double> curve ((size_t) n);
    double sum = 0.0;
    for (int i = n - 1; i >= 0; --i)
    {
        sum += (double) audio.left[(size_t) i] * audio.left[(size_t) i]
               + (double) audio.right[(size_t) i] * audio.right[(size_t) i];
        curve[(size_t) i] = sum;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (int i = 0; i < n; ++i)
    {
        const double db = toDb (curve[(size_t) i] / curve[0]);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = i / fs;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        count += 1.0;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

// In-place radix-2 FFT (size a power of two).
void fft (std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> w = std::polar (1.0, -2.0 * pi / (double) len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                wk *= w;
            }
        }
    }
}

double bandPower (const std::vector<double>& power, int length, double lowHz, double highHz)
{
    double e = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        const double f = (double) k * fs / length;
        if (f >= lowHz && f < highHz)
            e += power[k];
    }
    return e;
}

// |H|^2 of the one-pole low-pass s += c (x - s) at frequency f.
double onePolePower (double c, double f)
{
    const double w = 2.0 * pi * f / fs;
    return c * c / (c * c + 2.0 * (1.0 - c) * (1.0 - std::cos (w)));
}

double dampingCoefficient (double dampingPercent)
{
    const double hz = 18000.0 * std::pow (700.0 / 18000.0, dampingPercent / 100.0);
    return 1.0 - std::exp (-2.0 * pi * hz / fs);
}

// What one pass through a line costs at frequency f, in dB: the damping
// low-pass, the 40 Hz high-pass (the input minus its low-pass, with the linear
// coefficient 2 pi 40 / fs) and the linear interpolation of the line's read
// (averaged over the eight lines' fractional delays).
double lossPerPassDb (const nuvar::FDNReverb& reverb, double dampingPercent, double f)
{
    const double w = 2.0 * pi * f / fs;
    const std::complex<double> z = std::polar (1.0, -w);
    const double cut = 2.0 * pi * 40.0 / fs;
    const double highPassPower = std::norm (1.0 - cut / (1.0 - (1.0 - cut) * z));
    double interpolationPower = 0.0;
    for (int k = 0; k < 8; ++k)
    {
        const double d = reverb.lineDelaySamples (k);
        const double frac = d - std::floor (d);
        interpolationPower += (1.0 - 2.0 * frac * (1.0 - frac) * (1.0 - std::cos (w))) / 8.0;
    }
    return -10.0 * std::log10 (onePolePower (dampingCoefficient (dampingPercent), f) * highPassPower * interpolationPower);
}

// Passes through the tank per second: the energy spreads over the eight lines,
// so it travels the mean line length per pass.
double passesPerSecond (const nuvar::FDNReverb& reverb)
{
    double sum = 0.0;
    for (int k = 0; k < 8; ++k)
        sum += reverb.lineDelaySamples (k) / fs;
    return 8.0 / sum;
}

nuvar::FDNReverb preparedWith (const Settings& settings)
{
    nuvar::FDNReverb reverb;
    reverb.prepare (fs);
    float x = 0.0f, y = 0.0f;
    reverb.process (&x, &y, 1, settings);
    return reverb;
}
} // namespace

TEST (FDNReverb, MidBandDecayTimeFollowsTheSetting)
{
    // Measured in the 1 kHz octave, where the loop's 40 Hz high-pass, its
    // low-pass and the interpolated reads cost least (about 0.05 dB a pass at
    // size 55 with damping 0); below and above, the tank rings shorter.
    struct Case { float decay, modDepth; };
    const Case cases[] = { { 1.0f, 25.0f }, { 2.5f, 25.0f }, { 6.0f, 25.0f }, { 1.0f, 0.0f }, { 2.5f, 0.0f }, { 6.0f, 0.0f } };
    for (const auto& c : cases)
    {
        const auto settings = makeSettings (55.0f, c.decay, 0.0f, c.modDepth);
        const double t60 = measuredDecaySeconds (octaveBand (impulseResponse (settings, 2.0 * c.decay + 1.0), 1000.0));
        EXPECT_NEAR (t60, c.decay, 0.2 * c.decay) << "decay " << c.decay << " modulation " << c.modDepth;

        if (c.modDepth == 0.0f)
        {
            // Fixed lines: the decay is the gains' 60 dB in the decay time plus
            // the per-pass filter loss.
            const auto reverb = preparedWith (settings);
            const double rate = 60.0 / c.decay + passesPerSecond (reverb) * lossPerPassDb (reverb, 0.0, 1000.0);
            EXPECT_NEAR (t60, 60.0 / rate, 0.03 * 60.0 / rate) << "decay " << c.decay;
        }
    }
}

TEST (FDNReverb, ShortestDecayAtFullSizeEndsWithTheDiffusersOwnRing)
{
    // Decay 0.1 s at size 100 %: every line's gain is 0.105 or less, so after the
    // first pass (the longest line is 94.2 ms) the tank is gone and what is left
    // is the ring of the slowest diffuser, 13.41 ms at 0.625: 4.08 dB per round,
    // 60 dB in 0.197 s.
    const auto ir = impulseResponse (makeSettings (100.0f, 0.1f, 40.0f, 25.0f), 1.0);
    const double ringSeconds = 60.0 / (-20.0 * std::log10 (0.625)) * 0.01341;
    EXPECT_NEAR (measuredDecaySeconds (ir), ringSeconds, 0.15 * ringSeconds);

    const double top = peak (ir, 0, ir.size());
    EXPECT_LT (peak (ir, (int) (0.3 * fs), ir.size()), top * 1.0e-3);

    // A long setting is still ringing at that time.
    const auto longIr = impulseResponse (makeSettings (100.0f, 2.5f, 40.0f, 25.0f), 1.0);
    EXPECT_GT (peak (longIr, (int) (0.3 * fs), longIr.size()), peak (longIr, 0, longIr.size()) * 0.1);
}

TEST (FDNReverb, FreezeKeepsTheTankAndTakesNoNewInput)
{
    // In freeze only the loop filters act: the 1 kHz octave loses what they cost
    // per pass (about 0.05 dB) at every pass, some 4 to 7 dB in five seconds,
    // where the unfrozen 2.5 s setting would lose 120 dB.
    for (float size : { 55.0f, 100.0f })
    {
        const auto settings = makeSettings (size, 2.5f, 0.0f, 0.0f);
        nuvar::FDNReverb fed, starved;
        fed.prepare (fs);
        starved.prepare (fs);
        const int n = (int) (6.5 * fs), freezeAt = (int) (0.5 * fs);
        Stereo withInput (n), withoutInput (n);
        fillNoise (withInput, 0, n, 0.5f);
        fillNoise (withoutInput, 0, freezeAt, 0.5f);
        run (fed, withInput, settings, 512, 0, freezeAt);
        run (starved, withoutInput, settings, 512, 0, freezeAt);
        fed.freeze = starved.freeze = true;
        run (fed, withInput, settings, 512, freezeAt, n);
        run (starved, withoutInput, settings, 512, freezeAt, n);

        EXPECT_TRUE (withInput.left == withoutInput.left && withInput.right == withoutInput.right) << size;

        const auto band = octaveBand (withInput, 1000.0);
        const double drop = toDb (energy (band, (int) (1.0 * fs), (int) (1.5 * fs)))
                            - toDb (energy (band, (int) (6.0 * fs), (int) (6.5 * fs)));
        const double expected = 5.0 * passesPerSecond (fed) * lossPerPassDb (fed, 0.0, 1000.0);
        EXPECT_NEAR (drop, expected, 1.0) << "size " << size;
    }
}

TEST (FDNReverb, WithoutModulationEveryRenderIsTheSame)
{
    auto render = [] (nuvar::FDNReverb& reverb, float modDepth)
    {
        Stereo audio ((int) (2.0 * fs));
        fillNoise (audio, 0, (int) (0.5 * fs), 0.5f);
        run (reverb, audio, makeSettings (55.0f, 2.5f, 40.0f, modDepth));
        return audio;
    };
    auto same = [] (const Stereo& a, const Stereo& b) { return a.left == b.left && a.right == b.right; };
    // Level of the difference between two renders, relative to the first.
    auto differenceDb = [] (const Stereo& a, const Stereo& b)
    {
        Stereo d (a.size());
        for (size_t i = 0; i < a.left.size(); ++i)
        {
            d.left[i] = a.left[i] - b.left[i];
            d.right[i] = a.right[i] - b.right[i];
        }
        return toDb (energy (d, 0, d.size())) - toDb (energy (a, 0, a.size()));
    };

    nuvar::FDNReverb still;
    still.prepare (fs);
    const auto first = render (still, 0.0f);
    still.prepare (fs);
    EXPECT_TRUE (same (render (still, 0.0f), first));
    nuvar::FDNReverb other;
    other.prepare (fs);
    EXPECT_TRUE (same (render (other, 0.0f), first));
    // A reset keeps the lines' write positions, and the read position's
    // rounding depends on them: the same sound to within rounding.
    still.reset();
    const double afterReset = differenceDb (first, render (still, 0.0f));

    // With modulation the lines move: the LFOs run on through a reset, and
    // only prepare starts them again from their start phases.
    nuvar::FDNReverb moving;
    moving.prepare (fs);
    const auto modulated = render (moving, 100.0f);
    moving.reset();
    const double modulatedAfterReset = differenceDb (modulated, render (moving, 100.0f));
    moving.prepare (fs);
    EXPECT_TRUE (same (render (moving, 100.0f), modulated));
    EXPECT_LT (afterReset, -70.0);
    EXPECT_GT (modulatedAfterReset, -10.0);
}

TEST (FDNReverb, SizeSetsTheLineLengthsAndTheFirstEchoes)
{
    struct Case { float size; double factor; };
    const Case cases[] = { { 0.0f, 0.2 }, { 55.0f, 0.86 }, { 100.0f, 1.4 }, { -20.0f, 0.2 }, { 150.0f, 1.4 } };

    nuvar::FDNReverb moving;
    moving.prepare (fs);
    for (const auto& c : cases)
    {
        const auto settings = makeSettings (c.size, 2.5f, 40.0f, 0.0f);
        // A new size applies from the next block on, without a ramp.
        float x = 0.0f, y = 0.0f;
        moving.process (&x, &y, 1, settings);
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR (moving.lineDelaySamples (k), baseLengthMs[k] * c.factor * 48.0, 1.0e-3) << "size " << c.size << " line " << k;

        // The output is wet only: nothing comes out before the first line's
        // delay. The left input feeds the even lines, the right the odd ones,
        // and line 0 (1) is the shortest one heard on the left (right).
        for (int side = 0; side < 2; ++side)
        {
            nuvar::FDNReverb reverb;
            reverb.prepare (fs);
            Stereo audio (8000);
            (side == 0 ? audio.left : audio.right)[0] = 1.0f;
            run (reverb, audio, settings);
            const auto& out = side == 0 ? audio.left : audio.right;
            const int expected = (int) std::floor (reverb.lineDelaySamples (side));
            int first = 0;
            while (first < audio.size() && out[(size_t) first] == 0.0f)
                ++first;
            EXPECT_EQ (first, expected) << "size " << c.size << " side " << side;
        }
    }
}

TEST (FDNReverb, LineGainsGiveSixtyDecibelsInTheDecayTimeUpToTheCap)
{
    struct Case { float size, decay; };
    const Case cases[] = { { 55.0f, 2.5f }, { 0.0f, 20.0f }, { 100.0f, 0.1f }, { 100.0f, 0.0f }, { 100.0f, 500.0f }, { 0.0f, 1000.0f } };
    for (const auto& c : cases)
    {
        const auto reverb = preparedWith (makeSettings (c.size, c.decay, 40.0f, 25.0f));
        const double decay = std::max (0.05, (double) c.decay);
        for (int k = 0; k < 8; ++k)
        {
            const double passes = decay / (reverb.lineDelaySamples (k) / fs);
            const double uncapped = std::pow (10.0, -3.0 / passes);
            if (uncapped < 0.9995)
                EXPECT_NEAR (20.0 * std::log10 (reverb.lineGain (k)) * passes, -60.0, 0.05)
                    << "size " << c.size << " decay " << c.decay << " line " << k;
            else
                EXPECT_EQ (reverb.lineGain (k), 0.9995f) << "size " << c.size << " decay " << c.decay << " line " << k;
        }
    }
    // Both ends of the cap are reached within the table.
    EXPECT_EQ (preparedWith (makeSettings (100.0f, 500.0f, 40.0f, 25.0f)).lineGain (0), 0.9995f);
    EXPECT_LT (preparedWith (makeSettings (100.0f, 500.0f, 40.0f, 25.0f)).lineGain (7), 0.9995f);
}

TEST (FDNReverb, DampingSetsTheCornerOfTheTankLowPass)
{
    // With the shortest decay at full size every line's gain is 0.011 or less:
    // the output is one pass through the lines. Against damping 0 (an 18 kHz
    // corner) the spectrum then shows the damping low-pass alone; 100 % puts
    // its -3 dB point at 700 Hz and 50 % at 3.55 kHz.
    constexpr int length = 65536;
    auto spectrum = [] (float damping)
    {
        const auto ir = impulseResponse (makeSettings (100.0f, 0.05f, damping, 0.0f), (double) length / fs);
        std::vector<double> power ((size_t) length / 2, 0.0);
        for (const auto* channel : { &ir.left, &ir.right })
        {
            std::vector<std::complex<double>> x (channel->begin(), channel->end());
            fft (x);
            for (size_t k = 0; k < power.size(); ++k)
                power[k] += std::norm (x[k]);
        }
        return power;
    };
    const auto open = spectrum (0.0f);

    struct Case { float damping; double hz; };
    const Case cases[] = { { 100.0f, 175.0 }, { 100.0f, 350.0 }, { 100.0f, 700.0 }, { 100.0f, 1400.0 }, { 100.0f, 2800.0 },
                           { 50.0f, 1775.0 }, { 50.0f, 3550.0 }, { 50.0f, 7100.0 } };
    float lastDamping = -1.0f;
    std::vector<double> damped;
    for (const auto& c : cases)
    {
        if (c.damping != lastDamping)
            damped = spectrum (lastDamping = c.damping);
        const double measured = toDb (bandPower (damped, length, c.hz * 0.97, c.hz * 1.03))
                                - toDb (bandPower (open, length, c.hz * 0.97, c.hz * 1.03));
        const double expected = 10.0 * std::log10 (onePolePower (dampingCoefficient (c.damping), c.hz)
                                                   / onePolePower (dampingCoefficient (0.0), c.hz));
        EXPECT_NEAR (measured, expected, 0.3) << "damping " << c.damping << " at " << c.hz << " Hz";
    }
    EXPECT_NEAR (10.0 * std::log10 (onePolePower (dampingCoefficient (100.0), 700.0)), -3.0, 0.1);
}

TEST (FDNReverb, BlocksOfOneSampleRenderTheSameTank)
{
    auto render = [] (float modDepth, int blockSize)
    {
        nuvar::FDNReverb reverb;
        reverb.prepare (fs);
        Stereo audio ((int) (3.0 * fs));
        audio.left[0] = audio.right[0] = 1.0f;
        run (reverb, audio, makeSettings (55.0f, 1.0f, 0.0f, modDepth), blockSize);
        return audio;
    };
    // Without modulation the block size does not matter at all.
    const auto single = render (0.0f, 1), whole = render (0.0f, 512);
    EXPECT_TRUE (single.left == whole.left && single.right == whole.right);

    // With modulation each sample uses the offset of the block before: the
    // lines still move smoothly and the tail decays as with long blocks.
    const auto modulated = render (100.0f, 1), reference = render (100.0f, 512);
    EXPECT_TRUE (allFinite (modulated));
    EXPECT_FALSE (modulated.left == reference.left);
    const double t60 = measuredDecaySeconds (octaveBand (modulated, 1000.0));
    const double referenceT60 = measuredDecaySeconds (octaveBand (reference, 1000.0));
    EXPECT_NEAR (t60, referenceT60, 0.05 * referenceT60);
    EXPECT_LT (peak (modulated, (int) (2.5 * fs), modulated.size()), 1.0e-3 * peak (modulated, 0, modulated.size()));
}

TEST (FDNReverb, ExtremeSettingsStayFiniteAndBoundedAndFallSilent)
{
    // A minute of full-scale noise, then silence; out-of-range settings are
    // clamped (size 0 to 100 %, decay at least 0.05 s, damping and modulation
    // 0 to 100 %).
    struct Case { float size, decay, damping, modDepth; bool freezeAfter; double tailSeconds; };
    const Case cases[] = {
        { 0.0f, 0.1f, 0.0f, 0.0f, false, 3.0 },
        { 100.0f, 20.0f, 0.0f, 100.0f, false, 32.0 },
        { 0.0f, 20.0f, 100.0f, 100.0f, false, 3.0 },
        { 100.0f, 0.1f, 100.0f, 0.0f, false, 3.0 },
        { -50.0f, -5.0f, 300.0f, 500.0f, false, 3.0 },
        { 100.0f, 20.0f, 0.0f, 100.0f, true, 3.0 },
    };
    for (const auto& c : cases)
    {
        const auto settings = makeSettings (c.size, c.decay, c.damping, c.modDepth);
        nuvar::FDNReverb reverb;
        reverb.prepare (fs);
        const int noiseEnd = (int) (60.0 * fs), n = noiseEnd + (int) (c.tailSeconds * fs);
        Stereo audio (n);
        fillNoise (audio, 0, noiseEnd, 1.0f);
        run (reverb, audio, settings, 512, 0, noiseEnd);
        reverb.freeze = c.freezeAfter;
        run (reverb, audio, settings, 512, noiseEnd, n);

        const std::string label = "size " + std::to_string (c.size) + " decay " + std::to_string (c.decay)
                                  + (c.freezeAfter ? " frozen" : "");
        ASSERT_TRUE (allFinite (audio)) << label;
        // Bounded: a steady level (the last ten seconds of noise as loud as the
        // ten before) a few times full scale at most.
        EXPECT_LT (peak (audio, 0, noiseEnd), 4.0) << label;
        EXPECT_NEAR (toDb (energy (audio, noiseEnd - (int) (10 * fs), noiseEnd)),
                     toDb (energy (audio, noiseEnd - (int) (20 * fs), noiseEnd - (int) (10 * fs))), 0.5)
            << label;

        const double lastSecond = peak (audio, n - (int) fs, n);
        if (c.freezeAfter)
            EXPECT_GT (lastSecond, 0.1 * peak (audio, noiseEnd, noiseEnd + (int) fs)) << label;
        else
            EXPECT_LT (lastSecond, 1.0e-5) << label;
    }
}

TEST (FDNReverb, NonFiniteSettingsTakeTheirFallbacks)
{
    // Size falls back to 55 % (not the engine's initial 60 %), decay to 2.5 s,
    // damping to 40 % and modulation to 25 %.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto render = [] (const Settings& settings)
    {
        nuvar::FDNReverb reverb;
        reverb.prepare (fs);
        Stereo audio ((int) fs);
        fillNoise (audio, 0, (int) (0.25 * fs), 0.5f);
        run (reverb, audio, settings);
        return audio;
    };
    const auto reference = render (makeSettings (55.0f, 2.5f, 40.0f, 25.0f));
    const Settings odd[] = { makeSettings (nan, inf, -inf, nan), makeSettings (inf, nan, nan, -inf) };
    for (const auto& settings : odd)
    {
        const auto audio = render (settings);
        EXPECT_TRUE (audio.left == reference.left && audio.right == reference.right);
    }
    EXPECT_NE (preparedWith (makeSettings (nan, 2.5f, 40.0f, 25.0f)).lineDelaySamples (0),
               preparedWith (Settings {}).lineDelaySamples (0));
}

TEST (FDNReverb, DiffusersAreLosslessAllPasses)
{
    // With whole-sample delays (the engine's times at 100 kHz) the four
    // sections pass every frequency at unity gain.
    std::array<nuvar::DelayLine, 4> lines;
    const std::array<float, 4> delays { 477.0f, 360.0f, 1273.0f, 931.0f };
    for (size_t k = 0; k < 4; ++k)
        lines[k].prepare ((int) delays[k]);
    const int length = 65536;
    std::vector<std::complex<double>> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = nuvar::FDNReverb::diffuse (lines, delays, i == 0 ? 1.0f : 0.0f);
    fft (x);
    double lowest = 1.0e9, highest = 0.0;
    for (size_t k = 0; k <= (size_t) length / 2; ++k)
    {
        lowest = std::min (lowest, std::abs (x[k]));
        highest = std::max (highest, std::abs (x[k]));
    }
    EXPECT_NEAR (lowest, 1.0, 1.0e-4);
    EXPECT_NEAR (highest, 1.0, 1.0e-4);
}
