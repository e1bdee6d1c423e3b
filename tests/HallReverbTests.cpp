// The hall engine on its own, measured from rendered audio at 48 kHz.
#include "DSP/HallReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{
using Settings = nuvar::HallReverb::Settings;

constexpr double fs = 48000.0;
constexpr int blockSize = 512;

constexpr double tankBaseMs[] = { 19.31, 23.71, 28.13, 31.79, 36.71, 41.53, 45.97, 50.33,
                                   55.11, 59.83, 64.27, 68.91, 73.39, 78.17, 82.61, 87.29 };

struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t length = 0) : left (length, 0.0f), right (length, 0.0f) {}
    size_t size() const { return left.size(); }
};

// Renders through the engine the way the processor drives it: settings and
// freeze at the start of every block, then the block in place.
Stereo render (nuvar::HallReverb& hall, const Settings& settings, Stereo audio, bool freeze = false,
               int block = blockSize)
{
    for (size_t start = 0; start < audio.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, audio.size() - start);
        hall.setSettings (settings);
        hall.freeze = freeze;
        hall.process (audio.left.data() + start, audio.right.data() + start, n);
    }
    return audio;
}

Stereo renderFresh (const Settings& settings, const Stereo& audio, bool freeze = false, int block = blockSize)
{
    nuvar::HallReverb hall;
    hall.prepare (fs);
    return render (hall, settings, audio, freeze, block);
}

Stereo impulse (double seconds)
{
    Stereo x ((size_t) (seconds * fs));
    x.left[0] = x.right[0] = 1.0f;
    return x;
}

Stereo silence (double seconds) { return Stereo ((size_t) (seconds * fs)); }

// Independent white noise on both channels, peak `amplitude`.
Stereo noise (double seconds, float amplitude, std::uint32_t seed)
{
    Stereo x ((size_t) (seconds * fs));
    std::uint32_t state = seed;
    auto next = [&state, amplitude]
    {
        state = state * 1664525u + 1013904223u;
        return amplitude * ((float) (state >> 8) / 8388608.0f - 1.0f);
    };
    for (size_t i = 0; i < x.size(); ++i)
    {
        x.left[i] = next();
        x.right[i] = next();
    }
    return x;
}

Stereo concat (Stereo a, const Stereo& b)
{
    a.left.insert (a.left.end(), b.left.begin(), b.left.end());
    a.right.insert (a.right.end(), b.right.begin(), b.right.end());
    return a;
}

Settings midHall()
{
    Settings s;
    s.size = 55.0f;
    s.bassMult = 1.0f;
    return s;
}

// Second-order low- or high-pass (bilinear, Butterworth Q) in double precision.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    Biquad (bool highPass, double frequency)
    {
        const double w = 2.0 * 3.14159265358979323846 * frequency / fs;
        const double alpha = std::sin (w) / (2.0 * std::sqrt (0.5));
        const double c = std::cos (w), a0 = 1.0 + alpha;
        b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
        b0 = b2 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double operator() (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Fourth-order band edge: two identical sections.
std::vector<double> bandLimit (const std::vector<double>& x, bool highPass, double frequency)
{
    Biquad first (highPass, frequency), second (highPass, frequency);
    std::vector<double> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = second (first (x[i]));
    return y;
}

std::vector<double> sum (const Stereo& x)
{
    std::vector<double> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = (double) x.left[i] + (double) x.right[i];
    return y;
}

std::vector<double> channel (const std::vector<float>& x) { return std::vector<double> (x.begin(), x.end()); }

// Decay time from an impulse response: Schroeder's backward-integrated
// energy, a straight line fitted from -5 to -35 dB, extended to -60 dB.
double decayTime (const std::vector<double>& ir)
{
    std::vector<double> energy (ir.size() + 1, 0.0);
    for (size_t i = ir.size(); i-- > 0;)
        energy[i] = energy[i + 1] + ir[i] * ir[i];
    const double total = energy[0];
    if (! (total > 0.0))
        return 0.0;

    double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
    for (size_t i = 0; i < ir.size(); ++i)
    {
        const double db = 10.0 * std::log10 (std::max (energy[i] / total, 1.0e-30));
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = (double) i / fs;
        n += 1;
        st += t;
        sd += db;
        stt += t * t;
        std_ += t * db;
    }
    const double slope = (n * std_ - st * sd) / (n * stt - st * st); // dB per second
    return -60.0 / slope;
}

double rms (const std::vector<double>& x, size_t start, size_t length)
{
    double e = 0.0;
    for (size_t i = start; i < start + length; ++i)
        e += x[i] * x[i];
    return std::sqrt (e / (double) length);
}

double toDb (double x) { return 20.0 * std::log10 (std::max (x, 1.0e-30)); }

float peak (const Stereo& x, size_t start = 0, size_t end = std::numeric_limits<size_t>::max())
{
    float p = 0.0f;
    for (size_t i = start; i < std::min (end, x.size()); ++i)
        p = std::max ({ p, std::abs (x.left[i]), std::abs (x.right[i]) });
    return p;
}

bool allFinite (const Stereo& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (! std::isfinite (x.left[i]) || ! std::isfinite (x.right[i]))
            return false;
    return true;
}

bool identical (const Stereo& a, const Stereo& b) { return a.left == b.left && a.right == b.right; }

// The processor flushes denormals for every block; doing the same here keeps
// the long fading tails quick to render.
struct FlushDenormals
{
#if defined(__SSE__)
    FlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr (saved); }
    unsigned int saved;
#endif
};

size_t firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return i;
    return x.size();
}
} // namespace

TEST (HallReverb, DecayTimeFollowsTheSettingAtMidSize)
{
    for (const float decay : { 1.0f, 2.5f, 6.0f })
    {
        auto s = midHall();
        s.decay = decay;
        const auto ir = renderFresh (s, impulse (1.3 * decay + 1.0));
        const double summed = decayTime (sum (ir));
        const double left = decayTime (channel (ir.left));
        const double right = decayTime (channel (ir.right));
        std::printf ("[ measured ] decay %.1f s: L+R %.3f s, L %.3f s, R %.3f s\n", decay, summed, left, right);
        EXPECT_NEAR (summed, decay, 0.2 * decay);
        EXPECT_NEAR (left, decay, 0.2 * decay);
        EXPECT_NEAR (right, decay, 0.2 * decay);
    }
}

TEST (HallReverb, BassMultiplierStretchesOnlyTheDecayBelowTheCrossover)
{
    struct Case { float bassMult; double lowFactor; };
    // Below the crossover the decay is decay x bassMult; above it the decay
    // stays at the setting (lowered a little by the damping).
    const Case cases[] = { { 1.0f, 1.0 }, { 3.0f, 3.0 }, { 0.5f, 0.5 } };
    for (const auto& c : cases)
    {
        auto s = midHall();
        s.decay = 2.0f;
        s.damping = 0.0f;
        s.crossover = 400.0f;
        s.bassMult = c.bassMult;
        const auto ir = sum (renderFresh (s, impulse (2.0 * 1.3 * c.lowFactor + 1.5)));
        const double low = decayTime (bandLimit (ir, false, 100.0));
        const double high = decayTime (bandLimit (bandLimit (ir, true, 1500.0), false, 2500.0));
        std::printf ("[ measured ] bass x%.1f: below 100 Hz %.3f s, 1.5 to 2.5 kHz %.3f s\n", c.bassMult, low, high);
        EXPECT_NEAR (low, 2.0 * c.lowFactor, 0.2 * 2.0 * c.lowFactor);
        EXPECT_NEAR (high, 2.0, 0.2 * 2.0);
    }
}

TEST (HallReverb, FreezeHoldsTheTailAndTakesNoNewInput)
{
    auto s = midHall();
    s.early = 40.0f;
    const auto burst = concat (noise (0.5, 0.5f, 1), silence (0.2));
    const auto during = noise (6.0, 0.5f, 2);

    nuvar::HallReverb quietWhileFrozen, fedWhileFrozen, earlyOnly;
    for (auto* h : { &quietWhileFrozen, &fedWhileFrozen, &earlyOnly })
        h->prepare (fs);
    render (quietWhileFrozen, s, burst);
    render (fedWhileFrozen, s, burst);
    render (earlyOnly, s, silence (0.7)); // the same number of samples: the same modulation
    const auto quiet = render (quietWhileFrozen, s, silence (6.0), true);
    const auto fed = render (fedWhileFrozen, s, during, true);
    const auto direct = render (earlyOnly, s, during, true);

    // The tank holds its level: after the early part, the levels of the next
    // five seconds stay within 1 dB of each other. Its lows hold exactly, its
    // highs fade through the damping, so the level is read below 300 Hz.
    const auto lowTail = bandLimit (sum (quiet), false, 300.0);
    double lowest = 1.0e9, highest = -1.0e9;
    for (int second = 1; second < 6; ++second)
    {
        const double level = toDb (rms (lowTail, (size_t) second * (size_t) fs, (size_t) fs));
        lowest = std::min (lowest, level);
        highest = std::max (highest, level);
    }
    std::printf ("[ measured ] frozen tail below 300 Hz: %.2f dB spread over 1..6 s\n", highest - lowest);
    EXPECT_LT (highest - lowest, 1.0);
    EXPECT_GT (lowest, -60.0) << "a tail is there to hold";

    // An empty frozen tank stays empty: what comes out is the early
    // reflections of the new input alone, and they are heard.
    EXPECT_GT (peak (direct), 0.01f);
    // Fed and unfed frozen engines differ by exactly those reflections.
    double worst = 0.0;
    for (size_t i = 0; i < fed.size(); ++i)
    {
        worst = std::max (worst, std::abs ((double) fed.left[i] - quiet.left[i] - direct.left[i]));
        worst = std::max (worst, std::abs ((double) fed.right[i] - quiet.right[i] - direct.right[i]));
    }
    EXPECT_LT (worst, 1.0e-5);

    // With the early reflections off, new input leaves no trace at all.
    s.early = 0.0f;
    nuvar::HallReverb a, b;
    a.prepare (fs);
    b.prepare (fs);
    render (a, s, burst);
    render (b, s, burst);
    EXPECT_TRUE (identical (render (a, s, silence (2.0), true), render (b, s, noise (2.0, 0.5f, 3), true)));
}

TEST (HallReverb, UnfrozenTheSameTailDiesAway)
{
    auto s = midHall();
    const auto out = renderFresh (s, concat (noise (0.5, 0.5f, 1), silence (6.0)));
    const auto tail = bandLimit (sum (out), false, 300.0);
    EXPECT_LT (toDb (rms (tail, (size_t) (5.5 * fs), (size_t) (0.5 * fs)))
                   - toDb (rms (tail, (size_t) (1.0 * fs), (size_t) (0.5 * fs))),
               -40.0);
}

TEST (HallReverb, RendersAreDeterministicAndModulationZeroHoldsTheLinesStill)
{
    const auto input = concat (noise (0.3, 0.5f, 5), silence (1.0));
    auto still = midHall();
    still.modDepth = 0.0f;
    auto moving = midHall();
    moving.modDepth = 100.0f;

    // Two fresh engines share the seed, so even modulated renders repeat.
    EXPECT_TRUE (identical (renderFresh (still, input), renderFresh (still, input)));
    EXPECT_TRUE (identical (renderFresh (moving, input), renderFresh (moving, input)));

    // The random sequence is never restarted: an engine that has run and been
    // reset moves its lines differently from a fresh one...
    nuvar::HallReverb used;
    used.prepare (fs);
    render (used, moving, noise (0.5, 0.5f, 6));
    used.reset();
    const auto fresh = renderFresh (moving, input);
    const auto again = render (used, moving, input);
    double difference = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
        difference = std::max (difference, (double) std::abs (fresh.left[i] - again.left[i]));
    EXPECT_GT (difference, 1.0e-2) << "modulated lines wander with the random sequence";

    // ...while at 0 % nothing moves, and the same engine renders as a fresh one
    // (but for rounding: the lines' write positions differ).
    nuvar::HallReverb usedStill;
    usedStill.prepare (fs);
    render (usedStill, still, noise (0.5, 0.5f, 6));
    usedStill.reset();
    const auto freshStill = renderFresh (still, input);
    const auto againStill = render (usedStill, still, input);
    double stillDifference = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
        stillDifference = std::max (stillDifference, (double) std::abs (freshStill.left[i] - againStill.left[i]));
    std::printf ("[ measured ] used vs fresh engine: %.3g modulated, %.3g still\n", difference, stillDifference);
    EXPECT_LT (stillDifference, 1.0e-4);
}

TEST (HallReverb, BlockSizeDoesNotChangeTheSound)
{
    auto s = midHall();
    s.modDepth = 100.0f;
    const auto input = concat (noise (0.2, 0.5f, 7), silence (0.5));
    const auto reference = renderFresh (s, input, false, blockSize);
    for (const int block : { 1, 7, 31, 32, 33, 700, 4096 })
        EXPECT_TRUE (identical (renderFresh (s, input, false, block), reference)) << block;
}

TEST (HallReverb, SizeSetsTheTankLineLengths)
{
    struct Case { float size; double factor; };
    const Case cases[] = { { 0.0f, 0.25 }, { 100.0f, 1.6 }, { 50.0f, 0.925 }, { -20.0f, 0.25 }, { 300.0f, 1.6 } };
    for (const auto& c : cases)
    {
        auto s = midHall();
        s.size = c.size;
        s.modDepth = 0.0f;
        s.early = 0.0f;
        nuvar::HallReverb hall;
        hall.prepare (fs);
        const auto ir = render (hall, s, impulse (0.2));
        for (int k = 0; k < nuvar::HallReverb::numTankLines; ++k)
            EXPECT_NEAR (hall.tankDelaySamples (k), tankBaseMs[k] * c.factor * 0.001 * fs, 1.0e-3) << c.size << " line " << k;

        // The shortest lines are heard first: line 0 on the left, line 1 on
        // the right. A read d samples back first touches the impulse at floor (d).
        EXPECT_EQ (firstNonZero (ir.left), (size_t) std::floor (tankBaseMs[0] * c.factor * 0.001 * fs)) << c.size;
        EXPECT_EQ (firstNonZero (ir.right), (size_t) std::floor (tankBaseMs[1] * c.factor * 0.001 * fs)) << c.size;
    }
}

TEST (HallReverb, LineGainsNeverExceedTheCap)
{
    // Decay 20 s with bass x4: the low band asks for 80 s. Only line 0 at the
    // smallest size would pass more than 0.9995 per pass, and is held there.
    for (const float size : { 0.0f, 55.0f, 100.0f })
    {
        auto s = midHall();
        s.decay = 20.0f;
        s.bassMult = 4.0f;
        s.size = size;
        nuvar::HallReverb hall;
        hall.prepare (fs);
        hall.setSettings (s);
        for (int k = 0; k < nuvar::HallReverb::numTankLines; ++k)
        {
            const double seconds = hall.tankDelaySamples (k) / fs;
            EXPECT_LE (hall.tankGainHigh (k), 0.9995f);
            EXPECT_LE (hall.tankGainLow (k), 0.9995f);
            EXPECT_NEAR (hall.tankGainHigh (k), std::min (0.9995, std::pow (10.0, -3.0 * seconds / 20.0)), 1.0e-6);
            EXPECT_NEAR (hall.tankGainLow (k), std::min (0.9995, std::pow (10.0, -3.0 * seconds / 80.0)), 1.0e-6);
        }
        if (size == 0.0f)
        {
            EXPECT_EQ (hall.tankGainLow (0), 0.9995f);
        }
    }

    // A decay far beyond the parameter's range caps every gain.
    auto s = midHall();
    s.decay = 1.0e6f;
    nuvar::HallReverb hall;
    hall.prepare (fs);
    hall.setSettings (s);
    for (int k = 0; k < nuvar::HallReverb::numTankLines; ++k)
    {
        EXPECT_EQ (hall.tankGainHigh (k), 0.9995f);
        EXPECT_EQ (hall.tankGainLow (k), 0.9995f);
    }
}

TEST (HallReverb, CrossoverIsHeldBetween40And2000Hz)
{
    const auto input = concat (noise (0.2, 0.5f, 8), silence (0.8));
    auto at = [&input] (float crossover)
    {
        Settings s = midHall();
        s.bassMult = 3.0f;
        s.crossover = crossover;
        return renderFresh (s, input);
    };
    EXPECT_TRUE (identical (at (30.0f), at (40.0f)));
    EXPECT_TRUE (identical (at (5000.0f), at (2000.0f)));
    EXPECT_FALSE (identical (at (40.0f), at (400.0f))) << "the crossover matters between its limits";
}

TEST (HallReverb, EarlyReflectionsUseTheSameTimesAndMirroredGains)
{
    // A frozen fresh engine has an empty tank that takes no input, so all
    // that is heard is the early reflections at a quarter of their level.
    auto s = midHall();
    s.modDepth = 0.0f;
    s.early = 100.0f;
    s.diffusion = 0.0f;
    const auto out = renderFresh (s, impulse (0.1), true);

    // The line is written before it is read, so the first tap (8.3 ms,
    // 398.4 samples) first touches the impulse at 397, weighted 0.6.
    ASSERT_EQ (firstNonZero (out.left), (size_t) 397);
    ASSERT_EQ (firstNonZero (out.right), (size_t) 397);
    const double diffused = std::pow (0.35, 8); // the diffusers' direct path at gain 0.35
    EXPECT_NEAR (out.left[397] / (0.25 * 0.84 * 0.6 * diffused), 1.0, 1.0e-3);
    EXPECT_NEAR (out.right[397] / (0.25 * -0.18 * 0.6 * diffused), 1.0, 1.0e-3);

    // At 0 % they are not heard directly.
    s.early = 0.0f;
    EXPECT_EQ (peak (renderFresh (s, impulse (0.1), true)), 0.0f);
}

TEST (HallReverb, ResetSilencesEverything)
{
    nuvar::HallReverb hall;
    hall.prepare (fs);
    auto s = midHall();
    s.decay = 20.0f;
    render (hall, s, noise (0.5, 0.5f, 9));
    hall.reset();
    EXPECT_EQ (peak (render (hall, s, silence (0.5))), 0.0f);
}

TEST (HallReverb, NonFiniteSettingsFallBackToTheDefaults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Settings broken { nan, inf, -inf, nan, nan, inf, nan, -inf };
    const auto input = concat (noise (0.2, 0.5f, 10), silence (0.5));
    EXPECT_TRUE (identical (renderFresh (broken, input), renderFresh (Settings {}, input)));
}

TEST (HallReverb, ExtremeSettingsStayFiniteBoundedAndFallSilent)
{
    struct Case { const char* name; Settings settings; bool freeze; };
    const Case cases[] = {
        { "all lowest", { 0, 0.1f, 0, 0, 0, 0.2f, 40, 0 }, false },
        { "longest ring", { 100, 20, 0, 100, 100, 4, 2000, 100 }, false },
        { "small, long, bright", { 0, 20, 0, 100, 100, 4, 40, 100 }, false },
        { "beyond the ranges", { -50, -1, 200, 300, -10, 100, 1.0e6f, 500 }, false },
        { "all highest, frozen after the noise", { 100, 20, 100, 100, 100, 4, 2000, 100 }, true },
    };
    const FlushDenormals flush {};
    const auto input = noise (60.0, 1.0f, 11);
    for (const auto& c : cases)
    {
        nuvar::HallReverb hall;
        hall.prepare (fs);
        const auto loud = render (hall, c.settings, input);
        // The longest decay (80 s at decay 20 s, bass x4) falls 96 dB in 1.6
        // times its length; the diffusers alone ring for up to 0.6 s.
        const double decay = std::max ((double) c.settings.decay, 0.05);
        const double longest = std::max ({ decay, decay * std::clamp ((double) c.settings.bassMult, 0.2, 4.0), 0.6 });
        const auto tail = render (hall, c.settings, silence (c.freeze ? 5.0 : 1.6 * longest + 1.0), c.freeze);
        EXPECT_TRUE (allFinite (loud) && allFinite (tail)) << c.name;
        const float loudest = std::max (peak (loud), peak (tail));
        const float lastSecond = peak (tail, tail.size() - (size_t) fs);
        std::printf ("[ measured ] %s: peak %.3f, last second %.3g\n", c.name, loudest, lastSecond);
        EXPECT_LT (loudest, 10.0f) << c.name;
        if (c.freeze)
        {
            EXPECT_GT (lastSecond, 0.25f * peak (tail, 0, (size_t) fs)) << c.name;
        }
        else
        {
            EXPECT_LT (lastSecond, 1.0e-4f) << c.name;
        }
    }
}
