// The shimmer's pitch-shifting voices and its feedback store, measured on
// rendered audio.
#include <gtest/gtest.h>

#include "DSP/Shimmer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr int blockSize = 512;

// A voice's taps jump back every |ratio - 1| x window samples, half a cycle
// apart, so a shifted sine becomes a comb of lines around ratio x f. The line
// at exactly ratio x f is there, and takes nearly all the energy, when f is a
// multiple of sampleRate / half a window (44.4 Hz at any rate); other tones
// come out on the nearest line.
constexpr double gridStep = 2.0 / 0.045;
constexpr double gridTone = 10.0 * gridStep; // 444.4 Hz

constexpr int analysisStart = 4800;  // past the voices' 47 ms start-up
constexpr int analysisLength = 96000; // 2 s: lines 11 Hz apart are well resolved
constexpr int renderLength = 206 * blockSize;

std::vector<float> sine (double frequency, int numSamples, double sampleRate = fs, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * frequency * i / sampleRate);
    return x;
}

double hann (int n, int length) { return 0.5 - 0.5 * std::cos (2.0 * pi * (n + 0.5) / length); }

// Amplitude of the component at `frequency` (Hann-windowed Goertzel filter).
double amplitudeAt (const std::vector<float>& x, double frequency, double sampleRate = fs,
                    int start = analysisStart, int length = analysisLength)
{
    const double coefficient = 2.0 * std::cos (2.0 * pi * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double w = hann (n, length);
        const double s = x[(size_t) (start + n)] * w + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
        windowSum += w;
    }
    const double power = std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    return 2.0 * std::sqrt (power) / windowSum;
}

void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const std::complex<double> step = std::polar (1.0, -2.0 * pi / (double) length);
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0);
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Frequency of the strongest spectral line between `low` and `high` Hz.
double strongestFrequency (const std::vector<float>& x, double low, double high)
{
    const size_t n = 1 << 17; // zero-padded: bins of 0.37 Hz
    std::vector<std::complex<double>> a (n);
    for (int i = 0; i < analysisLength; ++i)
        a[(size_t) i] = x[(size_t) (analysisStart + i)] * hann (i, analysisLength);
    fft (a);
    size_t best = 0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double f = (double) k * fs / (double) n;
        if (f >= low && f <= high && (best == 0 || std::abs (a[k]) > std::abs (a[best])))
            best = k;
    }
    return (double) best * fs / (double) n;
}

double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

double rms (const std::vector<float>& x, int start = analysisStart, int length = analysisLength)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / length);
}

std::vector<float> shifted (float semitones, const std::vector<float>& input, double sampleRate = fs)
{
    nuvar::PitchShifter voice;
    voice.prepare (sampleRate);
    voice.setSemitones (semitones);
    std::vector<float> y (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        y[i] = voice.processSample (input[i]);
    return y;
}

nuvar::Shimmer::Settings shimmerOn (int interval, float feedback = 50.0f)
{
    nuvar::Shimmer::Settings s;
    s.on = true;
    s.amount = 50.0f;
    s.feedback = feedback;
    s.interval = interval;
    return s;
}

// Feeds `input` (both channels) as the finished reverb output, block by
// block, and collects what the shimmer stores after each block (left channel).
std::vector<float> storedSignal (nuvar::Shimmer& shimmer, const nuvar::Shimmer::Settings& settings,
                                 const std::vector<float>& input)
{
    std::vector<float> out;
    for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
    {
        shimmer.updateSettings (settings);
        shimmer.generate (input.data() + start, input.data() + start, blockSize);
        out.insert (out.end(), shimmer.getStoredLeft(), shimmer.getStoredLeft() + blockSize);
    }
    return out;
}

std::vector<float> storedSignal (const nuvar::Shimmer::Settings& settings, const std::vector<float>& input)
{
    nuvar::Shimmer shimmer;
    shimmer.prepare (fs, blockSize);
    return storedSignal (shimmer, settings, input);
}

// Magnitude of the band-pass at `frequency`: x minus its 250 Hz one-pole
// low-pass, (1 - c1)(1 - z^-1) / (1 - (1 - c1) z^-1), then a 7 kHz one-pole
// low-pass, c2 / (1 - (1 - c2) z^-1).
double bandPassGain (double frequency)
{
    const double c1 = 1.0 - std::exp (-2.0 * pi * 250.0 / fs);
    const double c2 = 1.0 - std::exp (-2.0 * pi * 7000.0 / fs);
    const std::complex<double> zInv = std::polar (1.0, -2.0 * pi * frequency / fs);
    const auto highPass = (1.0 - c1) * (1.0 - zInv) / (1.0 - (1.0 - c1) * zInv);
    const auto lowPass = c2 / (1.0 - (1.0 - c2) * zInv);
    return std::abs (highPass * lowPass);
}

double semitoneRatio (double semitones) { return std::pow (2.0, semitones / 12.0); }
} // namespace

//==============================================================================
TEST (PitchShifter, MovesASteadyToneByItsInterval)
{
    struct Case { float semitones; double expectedHz; };
    const Case cases[] = {
        { 12.0f, 880.0 }, { -12.0f, 220.0 }, { 7.0f, 659.255 }, { 24.0f, 1760.0 }, { 19.0f, 1318.51 }, { 0.0f, 440.0 },
    };
    const auto input = sine (440.0, renderLength);
    const auto onGrid = sine (gridTone, renderLength);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.semitones);
        const auto y = shifted (c.semitones, input);
        const double peak = strongestFrequency (y, 50.0, 8000.0);
        // The nearest line to the target, at most a sixth of a semitone away for 440 Hz.
        EXPECT_LT (std::abs (cents (peak, c.expectedHz)), 20.0) << peak;
        // Nearly the whole tone moves to that line; none stays behind.
        EXPECT_GT (amplitudeAt (y, peak), 0.8 * 0.5);
        if (c.semitones != 0.0f)
        {
            EXPECT_LT (amplitudeAt (y, 440.0), 1.0e-3 * amplitudeAt (y, peak));
        }

        // On the grid the shift is exact and all but lossless.
        const auto z = shifted (c.semitones, onGrid);
        EXPECT_GT (amplitudeAt (z, gridTone * semitoneRatio (c.semitones)), 0.99 * 0.5);
        EXPECT_NEAR (amplitudeAt (z, gridTone * semitoneRatio (c.semitones)), rms (z) * std::sqrt (2.0), 0.01 * 0.5);
    }
}

TEST (PitchShifter, NoShiftIsAPureDelayOfHalfAWindowPastTheMinimum)
{
    // The taps sit still at phase 0 with all the weight on tap b, half a window
    // plus 2 ms back; the write comes first, so one sample less.
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        nuvar::PitchShifter voice;
        voice.prepare (rate);
        voice.setSemitones (0.0f);
        std::vector<float> y (4000);
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = voice.processSample (i == 0 ? 1.0f : 0.0f);

        const double delay = 0.0245 * rate - 1.0; // 1175 at 48 kHz, 1079.45 at 44.1 kHz
        const int whole = (int) delay;
        const double frac = delay - whole;
        for (size_t i = 0; i < y.size(); ++i)
        {
            const double expected = (int) i == whole ? 1.0 - frac : ((int) i == whole + 1 ? frac : 0.0);
            ASSERT_NEAR (y[i], expected, 1.0e-4) << i;
        }
    }
}

TEST (PitchShifter, ResetClearsTheLineAndRestartsThePhase)
{
    const auto input = sine (gridTone, 20000);
    nuvar::PitchShifter voice;
    voice.prepare (fs);
    voice.setSemitones (7.0f);
    for (int i = 0; i < 7777; ++i)
        voice.processSample (input[(size_t) i]);
    voice.reset();

    // The line's write position stays where it was, so the reads round a
    // little differently from a fresh voice's.
    const auto fresh = shifted (7.0f, input);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (voice.processSample (input[i]), fresh[i], 1.0e-5f) << i;
}

//==============================================================================
TEST (Shimmer, IntervalTableGivesTheShiftedLine)
{
    // Out-of-range indices behave as "+12".
    struct Case { int interval; double semitones; };
    const Case cases[] = { { 0, 12.0 }, { 1, 7.0 }, { 2, 24.0 }, { 3, -12.0 }, { -1, 12.0 }, { 5, 12.0 }, { 99, 12.0 } };
    const auto input = sine (gridTone, renderLength);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.interval);
        const auto stored = storedSignal (shimmerOn (c.interval), input);
        const double target = gridTone * semitoneRatio (c.semitones);
        const double line = amplitudeAt (stored, target);
        EXPECT_NEAR (line, rms (stored) * std::sqrt (2.0), 0.02 * line) << "all of the stored signal is that line";
        EXPECT_NEAR (line, 0.425 * bandPassGain (target) * 0.5, 0.01 * line);
    }
}

TEST (Shimmer, DualIntervalStoresAnOctaveAndAnOctavePlusFifthAtSixTenthsEach)
{
    const auto input = sine (gridTone, renderLength);
    const auto dual = storedSignal (shimmerOn (4), input);
    const auto octaveOnly = storedSignal (shimmerOn (0), input);

    const double octave = 2.0 * gridTone;                       // 888.9 Hz
    const double octaveAndFifth = gridTone * semitoneRatio (19.0); // 1331.8 Hz (1318.5 for 440 Hz)
    const double voiceOctave = amplitudeAt (shifted (12.0f, input), octave);
    const double voiceTwelfth = amplitudeAt (shifted (19.0f, input), octaveAndFifth);
    const double f = 0.5 * 0.85;

    EXPECT_NEAR (amplitudeAt (dual, octave), 0.6 * f * bandPassGain (octave) * voiceOctave, 0.005 * voiceOctave);
    EXPECT_NEAR (amplitudeAt (dual, octaveAndFifth), 0.6 * f * bandPassGain (octaveAndFifth) * voiceTwelfth,
                 0.005 * voiceTwelfth);
    EXPECT_NEAR (amplitudeAt (dual, octave) / amplitudeAt (octaveOnly, octave), 0.6, 0.002);
    EXPECT_LT (amplitudeAt (dual, gridTone), 1.0e-4);

    // The same on 440 Hz: the two strongest lines sit by an octave and by an
    // octave plus a fifth.
    const auto dual440 = storedSignal (shimmerOn (4), sine (440.0, renderLength));
    EXPECT_LT (std::abs (cents (strongestFrequency (dual440, 600.0, 1100.0), 880.0)), 20.0);
    EXPECT_LT (std::abs (cents (strongestFrequency (dual440, 1100.0, 1600.0), 1318.51)), 20.0);
}

TEST (Shimmer, FeedbackGainIsLimitedTo95PercentTimes085)
{
    struct Case { float feedback; double gain; };
    const Case cases[] = {
        { 0.0f, 0.0 }, { 50.0f, 0.425 }, { 95.0f, 0.8075 }, { 100.0f, 0.8075 }, { 150.0f, 0.8075 },
        { -20.0f, 0.0 }, { std::numeric_limits<float>::quiet_NaN(), 0.425 }, // a broken value reads as the default 50
    };
    const auto input = sine (gridTone, renderLength);
    const double octave = 2.0 * gridTone;
    const double voiceLine = amplitudeAt (shifted (12.0f, input), octave) * bandPassGain (octave);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.feedback);
        const auto stored = storedSignal (shimmerOn (0, c.feedback), input);
        EXPECT_NEAR (amplitudeAt (stored, octave) / voiceLine, c.gain, 0.002);
    }

    const auto at95 = storedSignal (shimmerOn (0, 95.0f), input);
    const auto at100 = storedSignal (shimmerOn (0, 100.0f), input);
    EXPECT_EQ (at95, at100);
}

TEST (Shimmer, BandPassKeeps250HzTo7kHz)
{
    // Tones on the grid shifted onto exact lines; the stored line against the
    // voice's own line gives the band-pass gain times the feedback gain.
    struct Case { float semitones; double inputHz; };
    const Case cases[] = {
        { -12.0f, 3.0 * gridStep },  // 133 Hz to 66.7 Hz
        { 12.0f, 2.0 * gridStep },   // 88.9 Hz to 178 Hz
        { 12.0f, 23.0 * gridStep },  // 1022 Hz to 2044 Hz
        { 12.0f, 68.0 * gridStep },  // 3022 Hz to 6044 Hz
        { 12.0f, 158.0 * gridStep }, // 7022 Hz to 14044 Hz
        { 12.0f, 225.0 * gridStep }, // 10 kHz to 20 kHz
    };
    std::vector<double> gains;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.inputHz);
        const auto input = sine (c.inputHz, renderLength);
        const double target = c.inputHz * semitoneRatio (c.semitones);
        const auto stored = storedSignal (shimmerOn (c.semitones > 0.0f ? 0 : 3), input);
        const double gain = amplitudeAt (stored, target) / (0.425 * amplitudeAt (shifted (c.semitones, input), target));
        EXPECT_NEAR (gain, bandPassGain (target), 0.002 * bandPassGain (target)) << target;
        gains.push_back (gain);
    }
    EXPECT_LT (gains[0], 0.3);  // 66.7 Hz: about -12 dB
    EXPECT_LT (gains[1], 0.6);  // 178 Hz: about -5 dB
    EXPECT_GT (gains[2], 0.93); // 2 kHz: within half a dB
    EXPECT_LT (gains[4], 0.55); // 14 kHz: about -6 dB
    EXPECT_LT (gains[5], 0.45); // 20 kHz: about -7 dB
}

//==============================================================================
TEST (Shimmer, AmountSwitchAndEngineSetTheInjection)
{
    struct Case { bool on; float amount; int engine; float gain; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { true, 0.0f, 0, 0.0f },       { true, 0.01f, 0, 0.0f },    { true, 0.02f, 0, 0.0002f },
        { true, 50.0f, 0, 0.5f },      { true, 100.0f, 0, 1.0f },   { true, 150.0f, 0, 1.0f },
        { true, -5.0f, 0, 0.0f },      { true, nan, 0, 0.0f },      { false, 50.0f, 0, 0.0f },
        { false, 50.0f, 2, 0.0f },     { true, 50.0f, 1, 0.5f },    { true, 50.0f, 2, 3.0f },
        { true, 100.0f, 2, 6.0f },     { true, 0.02f, 2, 0.0012f }, { true, 50.0f, 3, 0.5f },
        { true, 0.01f, 2, 0.0f },
    };
    const auto tone = sine (gridTone, 8 * blockSize);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.on << " " << c.amount << " " << c.engine);
        nuvar::Shimmer shimmer;
        shimmer.prepare (fs, blockSize);
        storedSignal (shimmer, shimmerOn (0), tone); // something stored
        const std::vector<float> storedL (shimmer.getStoredLeft(), shimmer.getStoredLeft() + blockSize);
        const std::vector<float> storedR (shimmer.getStoredRight(), shimmer.getStoredRight() + blockSize);
        ASSERT_GT (*std::max_element (storedL.begin(), storedL.end()), 0.05f);

        nuvar::Shimmer::Settings s = shimmerOn (0);
        s.on = c.on;
        s.amount = c.amount;
        s.engineIndex = c.engine;
        shimmer.updateSettings (s);

        std::vector<float> left (blockSize, 0.25f), right (blockSize, -0.25f);
        shimmer.inject (left.data(), right.data(), blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_NEAR (left[(size_t) i] - 0.25f, storedL[(size_t) i] * c.gain, 1.0e-6f) << i;
            ASSERT_NEAR (right[(size_t) i] + 0.25f, storedR[(size_t) i] * c.gain, 1.0e-6f) << i;
        }

        shimmer.generate (tone.data(), tone.data(), blockSize);
        const auto* out = shimmer.getStoredLeft();
        const float biggest = std::abs (*std::max_element (out, out + blockSize, [] (float a, float b) { return std::abs (a) < std::abs (b); }));
        if (c.gain == 0.0f)
        {
            EXPECT_EQ (biggest, 0.0f) << "off: the store is emptied";
        }
        else
        {
            EXPECT_GT (biggest, 0.05f);
        }
    }
}

TEST (Shimmer, WhileOffTheVoicesHoldTheirContent)
{
    // A shimmer switched off (amount 0.01 %, or shimOn off) for a while and
    // back on continues exactly as one that never saw those blocks.
    const auto tone = sine (gridTone, 30 * blockSize);
    const auto other = sine (3000.0, 5 * blockSize);
    for (const bool viaSwitch : { false, true })
    {
        SCOPED_TRACE (viaSwitch);
        nuvar::Shimmer paused, steady;
        paused.prepare (fs, blockSize);
        steady.prepare (fs, blockSize);
        const auto on = shimmerOn (4);
        auto off = on;
        if (viaSwitch)
            off.on = false;
        else
            off.amount = 0.01f;

        for (int b = 0; b < 10; ++b)
        {
            const float* block = tone.data() + b * blockSize;
            paused.updateSettings (on);
            paused.generate (block, block, blockSize);
            steady.updateSettings (on);
            steady.generate (block, block, blockSize);
        }
        for (int b = 0; b < 5; ++b)
        {
            paused.updateSettings (off);
            paused.generate (other.data() + b * blockSize, other.data() + b * blockSize, blockSize);
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (paused.getStoredLeft()[i], 0.0f);
        }
        for (int b = 10; b < 30; ++b)
        {
            const float* block = tone.data() + b * blockSize;
            paused.updateSettings (on);
            paused.generate (block, block, blockSize);
            steady.updateSettings (on);
            steady.generate (block, block, blockSize);
            for (int i = 0; i < blockSize; ++i)
            {
                ASSERT_EQ (paused.getStoredLeft()[i], steady.getStoredLeft()[i]) << b << " " << i;
                ASSERT_EQ (paused.getStoredRight()[i], steady.getStoredRight()[i]) << b << " " << i;
            }
        }
    }
}

TEST (Shimmer, ResetStartsAfreshAndPrepareKeepsTheInterval)
{
    const auto tone = sine (gridTone, 40 * blockSize);
    nuvar::Shimmer used;
    used.prepare (fs, blockSize);
    storedSignal (used, shimmerOn (1), sine (1234.0, 20 * blockSize));
    used.reset();
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (used.getStoredLeft()[i], 0.0f);
    std::vector<float> silence (blockSize, 0.0f);
    used.inject (silence.data(), silence.data(), blockSize);
    EXPECT_EQ (*std::max_element (silence.begin(), silence.end()), 0.0f);
    const auto afterReset = storedSignal (used, shimmerOn (1), tone);
    const auto fresh = storedSignal (shimmerOn (1), tone);
    for (size_t i = 0; i < fresh.size(); ++i)
        ASSERT_NEAR (afterReset[i], fresh[i], 1.0e-5f) << i;

    // A new rate re-scales the window and keeps the interval of the last block:
    // at 96 kHz "+24" still moves the grid tone exactly two octaves.
    nuvar::Shimmer shimmer;
    shimmer.prepare (fs, blockSize);
    shimmer.updateSettings (shimmerOn (2));
    shimmer.prepare (96000.0, blockSize);
    const auto input = sine (gridTone, 2 * renderLength, 96000.0);
    std::vector<float> stored;
    for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
    {
        shimmer.generate (input.data() + start, input.data() + start, blockSize);
        stored.insert (stored.end(), shimmer.getStoredLeft(), shimmer.getStoredLeft() + blockSize);
    }
    const double target = 4.0 * gridTone;
    const double c1 = 1.0 - std::exp (-2.0 * pi * 250.0 / 96000.0); // the band-pass at 96 kHz
    const double c2 = 1.0 - std::exp (-2.0 * pi * 7000.0 / 96000.0);
    const std::complex<double> zInv = std::polar (1.0, -2.0 * pi * target / 96000.0);
    const double band = std::abs ((1.0 - c1) * (1.0 - zInv) / (1.0 - (1.0 - c1) * zInv) * c2 / (1.0 - (1.0 - c2) * zInv));
    const double line = amplitudeAt (stored, target, 96000.0, 2 * analysisStart, 2 * analysisLength);
    EXPECT_NEAR (line, 0.425 * band * 0.5, 0.01 * line);
}

TEST (Shimmer, StoreHoldsOneBlockAndOnlyWhatTheLastBlockGave)
{
    // Prepared for 256-sample blocks: a longer block gives and gets shimmer on
    // its first 256 samples only.
    const auto tone = sine (gridTone, 40 * blockSize);
    nuvar::Shimmer shimmer;
    shimmer.prepare (fs, 256);
    EXPECT_EQ (shimmer.getStoredCapacity(), 256);
    auto s = shimmerOn (0);
    s.amount = 100.0f;
    for (int b = 0; b < 20; ++b)
    {
        shimmer.updateSettings (s);
        shimmer.generate (tone.data() + b * 512, tone.data() + b * 512, 512);
    }
    std::vector<float> left (512, 0.0f), right (512, 0.0f);
    shimmer.inject (left.data(), right.data(), 512);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (left[(size_t) i], shimmer.getStoredLeft()[i]);
    for (int i = 256; i < 512; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f);

    // After a short block only its own samples come back, never older ones.
    shimmer.generate (tone.data(), tone.data(), 100);
    std::fill (left.begin(), left.end(), 0.0f);
    shimmer.inject (left.data(), right.data(), 256);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (left[(size_t) i], shimmer.getStoredLeft()[i]);
    for (int i = 100; i < 256; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
}
