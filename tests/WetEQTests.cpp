// The wet equaliser's magnitude response, measured from its impulse response,
// against the shelf, peak and Butterworth formulas worked out here in double
// precision.
#include "TestHelpers.h"

#include "DSP/WetEQ.h"

#include <complex>

namespace
{
// The rate every test works at, except the test of the corner limit, which prepares at 44.1 kHz.
constexpr double fs = 48000.0;
constexpr int fftOrder = 16;
// 65536 points: the bins lie 48000 / 65536 ≈ 0.73 Hz apart, so 20 Hz to 20 kHz holds about 27 000
// bins to compare.
constexpr int fftSize = 1 << fftOrder;
using Complex = std::complex<double>;

// One second-order section with its coefficients as the formulas give them; a0 is kept and divided
// out in at().
struct Biquad
{
    double b0, b1, b2, a0, a1, a2;
    Complex at (double frequency, double sampleRate) const
    {
        // z here is e^(-jw), the delay z^-1 on the unit circle, so numerator and denominator are
        // polynomials in it evaluated directly.
        const Complex z = std::polar (1.0, -2.0 * M_PI * frequency / sampleRate); // z^-1
        return (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
    }
};

// The framework's shelf and peak formulas (the "cookbook" forms).
Biquad lowShelf (double f, double q, double gainDb, double sampleRate)
{
    // a is 10^(gainDb / 40), the square root of the linear gain: +6 dB gives a linear gain of
    // 1.995 and a = 1.413; 0 dB gives a = 1.
    const double a = std::sqrt (std::pow (10.0, gainDb / 20.0)), w = 2 * M_PI * f / sampleRate;
    // beta is 2·sqrt(a)·alpha written out, with alpha = sin(w) / (2q).
    const double c = std::cos (w), beta = std::sin (w) * std::sqrt (a) / q;
    // The six values in the Biquad's field order: b0, b1, b2, a0, a1, a2.
    return { a * ((a + 1) - (a - 1) * c + beta), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - beta),
             (a + 1) + (a - 1) * c + beta, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - beta };
}

Biquad highShelf (double f, double q, double gainDb, double sampleRate)
{
    const double a = std::sqrt (std::pow (10.0, gainDb / 20.0)), w = 2 * M_PI * f / sampleRate;
    const double c = std::cos (w), beta = std::sin (w) * std::sqrt (a) / q;
    // The low shelf's formulas with the signs of the cosine terms turned over.
    return { a * ((a + 1) + (a - 1) * c + beta), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - beta),
             (a + 1) - (a - 1) * c + beta, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - beta };
}

Biquad peak (double f, double q, double gainDb, double sampleRate)
{
    const double a = std::sqrt (std::pow (10.0, gainDb / 20.0)), w = 2 * M_PI * f / sampleRate;
    const double alpha = std::sin (w) / (2 * q);
    // At 0 dB a = 1 and numerator equals denominator, so a flat band is exactly unity here.
    return { 1 + alpha * a, -2 * std::cos (w), 1 - alpha * a, 1 + alpha / a, -2 * std::cos (w), 1 - alpha / a };
}

// Magnitude in dB of an order-2n Butterworth made by the bilinear transform
// with its corner prewarped: |H|^2 = 1 / (1 + (tan(w/2) / tan(wc/2))^(4n)).
double butterworthDb (bool highPass, double corner, int sections, double f, double sampleRate)
{
    // The frequencies prewarped as the bilinear transform does; at f equal to the corner the ratio
    // is 1, x is 1 and the result is -3.01 dB for any number of sections.
    const double ratio = std::tan (M_PI * f / sampleRate) / std::tan (M_PI * corner / sampleRate);
    // Inverting the ratio turns the low-pass curve into the high-pass one; the exponent 4 per
    // section is twice the filter's order.
    const double x = std::pow (highPass ? 1.0 / ratio : ratio, 4.0 * sections);
    return -10.0 * std::log10 (1.0 + x);
}

// Measured response: the EQ's impulse response through an FFT.
std::vector<double> measuredDb (nuvar::WetEQ& eq, const nuvar::WetEQ::Settings& settings)
{
    // The left buffer is twice the FFT length because the frequency-only transform needs 2N floats
    // of working space; only its first fftSize samples pass through the EQ.
    std::vector<float> left ((size_t) fftSize * 2, 0.0f), right ((size_t) fftSize, 0.0f);
    // A unit impulse in both channels, so the left output is the EQ's impulse response.
    left[0] = right[0] = 1.0f;
    // 128 blocks of 512 samples cover the FFT length exactly, with no partial block at the end.
    for (int start = 0; start < fftSize; start += 512)
        eq.process (left.data() + start, right.data() + start, 512, settings);
    juce::dsp::FFT fft (fftOrder);
    fft.performFrequencyOnlyForwardTransform (left.data());
    std::vector<double> db ((size_t) fftSize / 2);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10 (std::max (1.0e-12, (double) left[k]));
    return db;
}

double binFrequency (size_t k) { return (double) k * fs / fftSize; }

// Compares from 20 Hz to 20 kHz wherever the expected response is above -40 dB.
void expectResponse (const std::vector<double>& measured, const std::function<double (double)>& expectedDb, const char* what)
{
    int compared = 0;
    double worst = 0.0, worstAt = 0.0;
    // Starts at bin 1, leaving out DC.
    for (size_t k = 1; k < measured.size(); ++k)
    {
        const double f = binFrequency (k);
        if (f < 20.0 || f > 20000.0)
            continue;
        const double expected = expectedDb (f);
        // Only where the expected response is above -40 dB, so the depths of a stopband are not
        // compared.
        if (expected < -40.0)
            continue;
        ++compared;
        if (std::abs (measured[k] - expected) > worst)
        {
            worst = std::abs (measured[k] - expected);
            worstAt = f;
        }
    }
    // At least 100 bins must be compared, so a curve that sits below -40 dB almost everywhere
    // cannot pass by comparing nothing.
    EXPECT_GT (compared, 100) << what;
    EXPECT_LT (worst, 0.1) << what << ": worst error " << worst << " dB at " << worstAt << " Hz";
}

double dbOf (const Biquad& b, double f) { return 20.0 * std::log10 (std::abs (b.at (f, fs))); }
} // namespace

TEST (WetEQ, ShelvesAndPeaksFollowTheirFormulas)
{
    struct Case { float lowFreq, lowGain, lowQ, lmFreq, lmGain, lmQ, hmFreq, hmGain, hmQ, highFreq, highGain, highQ; };
    // The first case is flat; the last puts the high shelf at 500 Hz, below the low shelf at 1000
    // Hz, with extreme gains and Qs, so the bands need not stay in order.
    const Case cases[] = {
        { 120, 0, 0.707f, 400, 0, 0.9f, 2500, 0, 0.9f, 8000, 0, 0.707f },       // flat: unity
        { 120, 6, 0.707f, 400, -9, 0.9f, 2500, 4, 2.0f, 8000, -6, 0.707f },
        { 60, -12, 1.5f, 800, 12, 6.0f, 5000, -18, 0.3f, 12000, 9, 3.0f },
        { 1000, 24, 0.2f, 100, -24, 24.0f, 8000, 24, 0.2f, 500, -24, 12.0f },
    };
    for (const auto& c : cases)
    {
        nuvar::WetEQ eq;
        eq.prepare (fs);
        nuvar::WetEQ::Settings s;
        s.lowFreq = c.lowFreq; s.lowGain = c.lowGain; s.lowQ = c.lowQ;
        s.lowMidFreq = c.lmFreq; s.lowMidGain = c.lmGain; s.lowMidQ = c.lmQ;
        s.hiMidFreq = c.hmFreq; s.hiMidGain = c.hmGain; s.hiMidQ = c.hmQ;
        s.highFreq = c.highFreq; s.highGain = c.highGain; s.highQ = c.highQ;
        const auto measured = measuredDb (eq, s);
        // Four sections even in the flat case: each band is a section whatever its gain.
        EXPECT_EQ (eq.getActiveCount(), 4);
        const auto sections = { lowShelf (c.lowFreq, c.lowQ, c.lowGain, fs), peak (c.lmFreq, c.lmQ, c.lmGain, fs),
                                peak (c.hmFreq, c.hmQ, c.hmGain, fs), highShelf (c.highFreq, c.highQ, c.highGain, fs) };
        // Cascaded magnitudes multiply, so the expected dB figure is the sum of each section's dB.
        expectResponse (measured, [&] (double f)
                        {
                            double total = 0.0;
                            for (const auto& b : sections)
                                total += dbOf (b, f);
                            return total;
                        }, "shelves and peaks");
    }
}

TEST (WetEQ, ButterworthPassFiltersOfOneToFourSections)
{
    struct Case { bool highPass; float frequency; int sections; };
    for (const auto& c : { Case { true, 100.0f, 4 }, Case { true, 300.0f, 1 }, Case { true, 50.0f, 2 },
                           Case { false, 5000.0f, 3 }, Case { false, 2000.0f, 4 }, Case { false, 12000.0f, 2 } })
    {
        nuvar::WetEQ eq;
        eq.prepare (fs);
        // Type 1 on the low band makes it a high-pass and on the high band a low-pass; its slope
        // is the number of second-order sections, 1 to 4 (12 to 48 dB per octave).
        nuvar::WetEQ::Settings s;
        (c.highPass ? s.lowType : s.highType) = 1;
        (c.highPass ? s.lowFreq : s.highFreq) = c.frequency;
        (c.highPass ? s.lowSlope : s.highSlope) = c.sections;
        const auto measured = measuredDb (eq, s);
        // The pass filter takes its band's place with its own sections while the other three bands
        // keep one each: 3 + sections.
        EXPECT_EQ (eq.getActiveCount(), 3 + c.sections);
        expectResponse (measured, [&] (double f) { return butterworthDb (c.highPass, c.frequency, c.sections, f, fs); },
                        c.highPass ? "high-pass" : "low-pass");
    }
}

namespace
{
// The measured response of the 48 dB/oct high-pass at 100 Hz with a corner Q.
std::vector<double> highPass48At100 (float q)
{
    nuvar::WetEQ eq;
    eq.prepare (fs);
    nuvar::WetEQ::Settings s;
    s.lowType = 1;
    s.lowFreq = 100.0f;
    s.lowSlope = 4;
    s.lowQ = q;
    return measuredDb (eq, s);
}
} // namespace

TEST (WetEQ, FortyEightDbHighPassAtOneHundredHertz)
{
    // A corner Q of 0.707, which leaves the cascade a plain Butterworth.
    const auto measured = highPass48At100 (0.707f);
    auto at = [&] (double f)
    {
        // Interpolate the response between bins in dB.
        const double position = f * fftSize / fs;
        // Bin index of the lower neighbour: 100 Hz sits at 100 · 65536 / 48000 = 136.53, between
        // bins 136 and 137.
        const auto k = (size_t) position;
        return measured[k] + (measured[k + 1] - measured[k]) * (position - (double) k);
    };
    EXPECT_NEAR (at (100.0), -3.01, 0.1);
    // An eighth-order Butterworth an octave below its corner: 10 · log10(1 + 2^16) = 48.16 dB
    // down.
    EXPECT_NEAR (at (50.0), -48.16, 0.2) << "an octave below the corner";
    // From 50 Hz to 70.7 Hz is half an octave, so a 48 dB per octave slope rises about 24 dB.
    EXPECT_NEAR (at (50.0 * std::sqrt (2.0)) - at (50.0), 24.1, 0.3) << "48 dB per octave below the corner";
}

TEST (WetEQ, CornerQScalesOnlyTheLastSection)
{
    const auto measured = highPass48At100 (2.0f);

    // Worked out from the section formulas: Q of the last section 2.56292 * 2 / 0.70711.
    const double k = std::tan (M_PI * 100.0 / fs);
    // The first three are the Q values of an eighth-order Butterworth's sections; the last
    // section's Q, 2.56292, is multiplied by the corner Q over 0.70711, here 2 / 0.70711, giving
    // about 7.25.
    const double qs[] = { 0.5098, 0.60134, 0.89998, 2.56292 * 2.0 / 0.70711 };
    auto expected = [&] (double f)
    {
        double total = 0.0;
        for (double q : qs)
        {
            // A bilinear high-pass section with k as the prewarped corner: numerator norm · (1,
            // -2, 1) and a0 already divided out.
            const double norm = 1.0 / (1.0 + k / q + k * k);
            const Biquad b { norm, -2 * norm, norm, 1.0, 2 * (k * k - 1) * norm, (1 - k / q + k * k) * norm };
            total += dbOf (b, f);
        }
        return total;
    };
    expectResponse (measured, expected, "resonant high-pass");
    double peakDb = -100.0, peakAt = 0.0;
    // Searches only the lowest eighth of the bins, up to 3 kHz, for the resonance.
    for (size_t i = 1; i < measured.size() / 8; ++i)
        if (measured[i] > peakDb)
        {
            peakDb = measured[i];
            peakAt = binFrequency (i);
        }
    EXPECT_GT (peakDb, 6.0) << "a resonant peak";
    EXPECT_NEAR (peakAt, 100.0, 15.0);
}

TEST (WetEQ, CornerIsLimitedBelowNyquist)
{
    nuvar::WetEQ eq;
    // 44.1 kHz, where a 20 kHz corner lies above 0.45 of the sample rate.
    eq.prepare (44100.0);
    nuvar::WetEQ::Settings s;
    s.highType = 1;
    s.highFreq = 20000.0f;
    s.highSlope = 1;
    std::vector<float> left (4096, 0.0f), right (4096, 0.0f);
    eq.process (left.data(), right.data(), 4096, s);

    // The last section is the low-pass at 0.45 * 44100 = 19845 Hz, with the
    // default Q of 0.707 (a hair under Butterworth's 0.70711).
    const double k = std::tan (M_PI * 19845.0 / 44100.0), c = 1.0 / k;
    // The Q written as the Butterworth Q times 0.707 / 0.70711, the same scaling of the last
    // section as in the resonant high-pass; the product is 0.707.
    const double norm = 1.0 / (1.0 + c / (0.70711f * (0.707f / 0.70711f)) + c * c);
    // With one low-pass section the cascade is low shelf, two peaks and the low-pass, so the
    // low-pass is section 3; its raw coefficients are b0 b1 b2 a1 a2 with a0 divided out, so index
    // 3 is a1.
    const auto& coefficients = eq.sectionCoefficients (3).coefficients;
    EXPECT_NEAR (coefficients[0], norm, 1.0e-6);
    EXPECT_NEAR (coefficients[3], 2.0 * (1.0 - c * c) * norm, 1.0e-6);
}

TEST (WetEQ, FiltersRejoiningTheCascadeStartCleared)
{
    nuvar::WetEQ eq;
    eq.prepare (fs);
    nuvar::WetEQ::Settings highPass;
    highPass.lowType = 1;
    highPass.lowSlope = 4;
    highPass.lowFreq = 200.0f;
    nuvar::WetEQ::Settings shelf; // all flat

    std::vector<float> left (512), right (512);
    // A fixed seed, so the noise and the test are the same on every run.
    juce::Random random (2);
    auto run = [&] (const nuvar::WetEQ::Settings& s, float amplitude)
    {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = amplitude * (random.nextFloat() - 0.5f);
        eq.process (left.data(), right.data(), (int) left.size(), s);
    };
    run (highPass, 1.0f); // the last three filters now hold a loud state
    // The high-pass's four sections plus the three other bands.
    EXPECT_EQ (eq.getActiveCount(), 7);
    run (shelf, 0.0f);
    // Flat settings bring back the low shelf in place of the four sections, so three of them drop
    // out of the cascade still holding their state.
    EXPECT_EQ (eq.getActiveCount(), 4);
    // 200 blocks of 512 samples, about 2.1 s of silent input.
    for (int b = 0; b < 200; ++b)
        run (shelf, 0.0f); // the four filters in use ring out to silence

    // Back to the high-pass: the three filters that rejoin start from silence,
    // so silence in gives silence out instead of their stale ringing.
    run (highPass, 0.0f);
    EXPECT_EQ (eq.getActiveCount(), 7);
    // Any stale state in the three rejoining sections would show up here above 1e-12.
    for (int i = 0; i < 512; ++i)
        ASSERT_LT (std::abs (left[(size_t) i]), 1.0e-12f) << i;
}

TEST (WetEQ, SwitchedOffLeavesTheSignalAndKeepsState)
{
    nuvar::WetEQ eq;
    eq.prepare (fs);
    nuvar::WetEQ::Settings s;
    s.lowGain = 12.0f;
    // The 12 dB low shelf would change the signal if the EQ were switched on.
    s.enabled = false;
    auto input = halcyne_test::noise (2, 512, 0.5f);
    std::vector<float> left (input.getReadPointer (0), input.getReadPointer (0) + 512), right = left;
    eq.process (left.data(), right.data(), 512, s);
    // Exact equality: when switched off the samples come out bit for bit as they went in.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (left[(size_t) i], input.getSample (0, i));
}

TEST (WetEQ, RebuildsOnlyOnChangeAndSanitisesValues)
{
    nuvar::WetEQ eq;
    eq.prepare (fs);
    nuvar::WetEQ::Settings s;
    s.lowFreq = std::numeric_limits<float>::quiet_NaN();
    s.lowQ = std::numeric_limits<float>::infinity();
    s.hiMidGain = std::numeric_limits<float>::quiet_NaN();
    // 30 kHz lies above the 0.45 · fs limit, 21.6 kHz at this rate.
    s.highFreq = 30000.0f;
    std::vector<float> left (64, 0.25f), right (64, 0.25f);
    eq.process (left.data(), right.data(), 64, s);
    for (float x : left)
        ASSERT_TRUE (std::isfinite (x));
    // The NaN frequency built a 1000 Hz shelf with Q 0.707; compare with that.
    nuvar::WetEQ reference;
    reference.prepare (fs);
    nuvar::WetEQ::Settings clean;
    clean.lowFreq = 1000.0f;
    clean.highFreq = 0.45f * 48000.0f;
    std::vector<float> refLeft (64, 0.25f), refRight (64, 0.25f);
    reference.process (refLeft.data(), refRight.data(), 64, clean);
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ (left[(size_t) i], refLeft[(size_t) i]) << i;
}

namespace
{
// Every section in use, run in double precision without leaving any out.
struct ReferenceCascade
{
    // Per section and per channel, the two state values of a transposed direct form II section, in
    // double precision.
    std::array<std::array<double, 2>, nuvar::WetEQ::maxSections> s1 {}, s2 {};

    void process (const nuvar::WetEQ& eq, std::vector<float>& audio, size_t channel)
    {
        for (auto& x : audio)
        {
            double v = x;
            // Reads the active count and coefficients after the EQ has processed the block, so it
            // runs the same sections the block used.
            for (size_t k = 0; k < (size_t) eq.getActiveCount(); ++k)
            {
                const double* c = eq.sectionCoefficients ((int) k).getRawCoefficients(); // b0 b1 b2 a1 a2
                // Transposed direct form II: out = b0·x + s1; s1 = b1·x - a1·out + s2; s2 = b2·x -
                // a2·out.
                const double out = v * c[0] + s1[k][channel];
                s1[k][channel] = v * c[1] - out * c[3] + s2[k][channel];
                s2[k][channel] = v * c[2] - out * c[4];
                v = out;
            }
            x = (float) v;
        }
    }
};
} // namespace

// Flat bands pass the signal on exactly, and a band brought back to 0 dB
// rings out what it holds instead of falling silent at once.
TEST (WetEQ, FlatBandsPassExactlyAndABandBackAtZeroRingsOut)
{
    nuvar::WetEQ eq;
    eq.prepare (fs);
    nuvar::WetEQ::Settings flat, boosted;
    boosted.lowMidGain = 12.0f;
    boosted.lowMidFreq = 300.0f;

    ReferenceCascade reference;
    juce::Random random (5);
    double largest = 0.0;
    // The boosted block leaves the low-mid section holding energy that the next flat blocks must
    // ring out.
    const std::vector<std::pair<const nuvar::WetEQ::Settings*, const char*>> sequence {
        { &flat, "flat" }, { &boosted, "boosted" }, { &flat, "back to flat" }, { &flat, "flat again" }
    };
    for (const auto& [settings, name] : sequence)
    {
        std::vector<float> left (512), right (512);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.5f * (random.nextFloat() - 0.5f);
            right[i] = 0.5f * (random.nextFloat() - 0.5f);
        }
        // A copy of the input, for the exact comparison in the first flat block.
        const auto input = left;
        auto expectedLeft = left, expectedRight = right;
        eq.process (left.data(), right.data(), (int) left.size(), *settings);
        // The reference keeps its state across blocks just as the EQ does, so the ring-out after
        // the boost must match it too.
        reference.process (eq, expectedLeft, 0);
        reference.process (eq, expectedRight, 1);
        for (size_t i = 0; i < left.size(); ++i)
        {
            largest = std::max ({ largest, (double) std::abs (left[i] - expectedLeft[i]), (double) std::abs (right[i] - expectedRight[i]) });
            // Exact equality only in the first flat block: "back to flat" still carries the
            // boost's ringing and must match the reference instead.
            if (std::string (name) == "flat")
            {
                ASSERT_EQ (left[i], input[i]) << "sample " << i;
            }
        }
        // The largest difference so far, across every block up to this one, stays within 1e-6 of
        // the double-precision cascade.
        EXPECT_LE (largest, 1.0e-6) << name;
    }
}
