// The built-in preset table: order, names, categories and every value, checked
// against a plain-text copy of the table (one preset per line:
// name|category|id=value id=value ...), plus the presets whose contents other
// features rely on.
#include "FactoryPresets.h"

#include "DSP/Params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
// Checks the built-in preset list from nuvar::factoryPresets() against expectedText. The text is
// parsed once into ExpectedPreset records by splitting it into lines, then on '|', then on spaces,
// then on '='. expectedPresets() caches those records, and the tests compare them with the real
// table by position. The remaining tests check names, category grouping, parameter identifiers and
// individual values, using findPreset and valueIn to look things up by name. Value pairs are
// compared in order, so a pair that moves within a preset fails even when the set of pairs is
// unchanged.
constexpr const char* expectedText = R"table(
Init|Basics|
Vocal Duck Plate|Vocals|trigMode=0 trigDepth=75 trigAttack=15 trigRelease=280 revSize=45 revDecay=2.2 revPredelay=25 revDamping=55 revLowCut=250 revHighCut=8000 revLevel=65 dlyLevel=10 eqLowFreq=200 eqLowGain=-3 eqHiMidFreq=4000 eqHiMidGain=2 mix=62
Lead Vocal Air|Vocals|trigDepth=85 trigAttack=6 trigHold=60 trigRelease=240 revSize=50 revDecay=2 revPredelay=30 revDamping=45 revModDepth=20 revLowCut=300 revHighCut=11000 hallEarly=30 revLevel=75 dlyLevel=0 revAir=35 eqHighFreq=9000 eqHighGain=3 mix=55
Vocal Hall Wide|Vocals|trigDepth=70 trigAttack=10 trigRelease=380 revSize=85 revDecay=4.5 revPredelay=45 revDamping=35 revModDepth=30 revWidth=140 revLowCut=250 hallBassMult=1.8 hallEarly=20 revAir=25 revLevel=80 dlyLevel=0 mix=59
Whisper Room|Vocals|trigDepth=55 trigAttack=4 trigRelease=160 revSize=30 revDecay=1.1 revPredelay=12 revDamping=60 revLowCut=350 revHighCut=9000 hallEarly=55 hallDiffusion=55 revLevel=60 dlyLevel=0 mix=46
Pop Slap Vocal|Vocals|trigDepth=60 trigRelease=150 dlySync=1 dlyDivision=4 dlyFeedback=10 dlyLowCut=250 dlyHighCut=6000 dlyLevel=55 revLevel=30 revSize=40 revDecay=1.4 revPredelay=10 mix=52
Ad-Lib Throw|Vocals|trigMode=2 trigDepth=100 trigHold=90 trigRelease=500 dlySync=1 dlyDivision=3 dlyDivisionR=7 dlyPingPong=1 dlyFeedback=55 dlyHighCut=5500 dlyLevel=70 revLevel=45 revDecay=3 revPredelay=30 mix=62
Choir Bloom|Vocals|trigDepth=85 trigAttack=20 trigHold=120 trigRelease=700 revSize=90 revDecay=7 revPredelay=60 revDamping=30 revModDepth=45 revLowCut=200 revWidth=130 hallBassMult=2.2 hallCrossover=300 hallEarly=15 revAir=30 revLevel=90 dlyLevel=0 mix=67
Vocal Gate Slam|Vocals|trigMode=1 gateShape=1 trigThreshold=-26 trigAttack=1 trigHold=90 trigRelease=45 revSize=65 revDecay=2.2 revPredelay=5 revDamping=25 revLowCut=220 revHighCut=9500 revLevel=100 dlyLevel=0 mix=71
Backing Vocal Glue|Vocals|trigDepth=50 trigAttack=12 trigRelease=220 revSize=45 revDecay=1.6 revPredelay=18 revDamping=55 revLowCut=300 revLevel=55 dlyLevel=0 eqLowMidFreq=350 eqLowMidGain=-4 mix=44
Behind The Vocal|Vocals|trigDepth=80 trigAttack=8 trigRelease=320 revPreSync=1 revPreDiv=4 revSize=70 revDecay=3.2 revDamping=40 revLowCut=280 revAir=30 revLevel=75 dlyLevel=0 mix=52
Gated Snare|Drums|trigMode=1 gateShape=1 trigThreshold=-28 trigAttack=1 trigHold=110 trigRelease=8 revSize=70 revDecay=1.8 revPredelay=8 revDamping=15 revModDepth=10 revLowCut=200 revHighCut=9000 revLevel=100 dlyLevel=0 eqHiMidFreq=3500 eqHiMidGain=4 mix=75
Room Kick Glue|Drums|trigDepth=90 trigAttack=2 trigHold=40 trigRelease=120 detectLP=250 revSize=35 revDecay=0.9 revPredelay=5 revDamping=50 revLowCut=60 revHighCut=6000 hallEarly=60 hallDiffusion=50 hallBassMult=1.2 revLevel=60 dlyLevel=0 mix=40
Eighties Big Snare|Drums|trigMode=1 gateShape=1 trigThreshold=-24 trigAttack=0.5 trigHold=180 trigRelease=60 revSize=80 revDecay=3.2 revPredelay=18 revDamping=20 revModDepth=15 revLowCut=180 revHighCut=8000 hallEarly=35 revLevel=100 dlyLevel=0 mix=75
Drum Bus Duck|Drums|trigDepth=65 trigAttack=8 trigRelease=180 revSize=55 revDecay=1.8 revPredelay=12 revDamping=45 revLowCut=200 revLevel=65 dlyLevel=0 mix=44
Trap Hat Bounce|Drums|trigDepth=70 trigRelease=90 dlySync=1 dlyDivision=5 dlyFeedback=22 dlyLowCut=400 dlyHighCut=9000 dlyLevel=45 revLevel=22 revSize=35 revDecay=1 mix=46
Reverse Swell Snare|Drums|trigMode=2 trigDepth=100 trigAttack=40 trigHold=200 trigRelease=900 revSize=75 revDecay=5 revPredelay=0 revModDepth=40 revLevel=95 dlyLevel=0 mix=71
Tight Ambience|Drums|trigDepth=100 trigAttack=1 trigHold=25 trigRelease=90 revSize=25 revDecay=0.8 revPredelay=3 revDamping=55 revLowCut=150 revHighCut=10000 hallDiffusion=40 hallEarly=75 revLevel=70 dlyLevel=0 mix=36
Breakbeat Blur|Drums|revEngine=1 trigDepth=100 trigAttack=3 trigRelease=140 revSize=60 revDecay=3 revModDepth=60 revDamping=35 revLowCut=250 revLevel=75 dlyLevel=25 mix=57
Percussion Ping|Drums|trigDepth=80 trigRelease=130 dlySync=1 dlyDivision=10 dlyDivisionR=4 dlyPingPong=1 dlyFeedback=40 dlyHighCut=7000 dlyLevel=50 revLevel=30 revSize=50 revDecay=1.6 mix=52
Pad Duck Bloom|Synths & Pads|trigDepth=95 trigAttack=15 trigHold=100 trigRelease=550 revSize=80 revDecay=6 revPredelay=50 revDamping=35 revModDepth=40 revLowCut=200 revWidth=120 hallBassMult=2 revLevel=85 dlyLevel=0 mix=67
Analog Pad Hall|Synths & Pads|trigDepth=60 trigRelease=400 revSize=70 revDecay=4 revDamping=45 revModDepth=30 revLowCut=180 hallEarly=20 revLevel=75 dlyLevel=15 mix=62
Wide Poly Wash|Synths & Pads|trigDepth=80 trigRelease=600 revSize=95 revDecay=8 revWidth=160 revModDepth=50 revDamping=30 revLowCut=220 hallCrossover=250 hallBassMult=2.4 revLevel=90 dlyLevel=0 mix=71
Pluck Space|Synths & Pads|trigMode=1 trigThreshold=-34 trigHold=60 trigRelease=200 revSize=55 revDecay=2.4 revPredelay=25 revHighCut=12000 dlySync=1 dlyDivision=8 dlyFeedback=30 dlyLevel=35 revLevel=70 mix=59
Arp Ping-Pong|Synths & Pads|trigDepth=70 trigRelease=160 dlySync=1 dlyDivision=3 dlyDivisionR=8 dlyPingPong=1 dlyFeedback=48 dlyLowCut=250 dlyHighCut=7000 dlyLevel=65 revLevel=35 revSize=50 revDecay=2.2 mix=62
Sub Bass Room|Synths & Pads|trigDepth=100 trigAttack=2 trigRelease=100 detectLP=400 revSize=30 revDecay=1 revLowCut=500 revHighCut=5000 revDamping=60 hallEarly=40 revLevel=45 dlyLevel=0 mix=31
Lush Choir Pad|Synths & Pads|trigDepth=75 trigRelease=700 revSize=88 revDecay=9 revModDepth=55 revDamping=25 revWidth=145 revLowCut=200 hallBassMult=2.6 hallCrossover=280 hallDiffusion=85 shimmerAmount=18 shimmerFeedback=45 revLevel=90 dlyLevel=0 mix=71
Detuned Cavern|Synths & Pads|revEngine=1 trigDepth=70 trigRelease=650 revSize=92 revDecay=10 revModDepth=75 revDamping=40 revLowCut=160 revWidth=150 revLevel=85 dlyLevel=20 mix=71
Clean Guitar Room|Guitar & Keys|trigDepth=60 trigRelease=180 revSize=40 revDecay=1.5 revPredelay=10 revDamping=45 revLowCut=200 hallEarly=50 hallDiffusion=60 revLevel=65 dlyLevel=0 mix=46
Ambient Guitar Swell|Guitar & Keys|trigMode=2 trigDepth=100 trigAttack=60 trigHold=150 trigRelease=1200 revSize=88 revDecay=9 revModDepth=45 revLowCut=180 shimmerAmount=25 shimmerFeedback=55 dlySync=1 dlyDivision=6 dlyFeedback=45 revLevel=90 dlyLevel=30 mix=75
Rhodes Chamber|Guitar & Keys|trigDepth=65 trigRelease=300 revSize=55 revDecay=2.6 revPredelay=22 revDamping=40 revModDepth=30 revLowCut=220 revHighCut=10000 revLevel=70 dlyLevel=15 mix=55
Acoustic Air|Guitar & Keys|trigDepth=50 trigRelease=200 revSize=45 revDecay=1.8 revPredelay=15 revDamping=30 revLowCut=250 revHighCut=14000 hallEarly=45 revAir=40 revLevel=55 dlyLevel=0 eqHighFreq=10000 eqHighGain=2.5 mix=41
Piano Concert Hall|Guitar & Keys|trigDepth=55 trigRelease=350 revSize=85 revDecay=5.5 revPredelay=35 revDamping=30 revModDepth=25 revLowCut=120 revWidth=120 hallBassMult=1.8 hallEarly=25 revAir=20 revLevel=75 dlyLevel=0 mix=57
Lo-Fi Keys Echo|Guitar & Keys|trigDepth=70 trigRelease=200 dlySync=1 dlyDivision=7 dlyFeedback=55 dlyLowCut=300 dlyHighCut=3500 dlyLevel=60 revLevel=35 revSize=40 revDecay=1.6 revHighCut=5000 eqHiMidFreq=2500 eqHiMidGain=-5 mix=62
Pumping Dub Delay|Delay & Rhythm|trigMode=0 trigDepth=95 trigRelease=220 routing=1 dlySync=1 dlyDivision=7 dlyDivisionR=3 dlyFeedback=62 dlyPingPong=1 dlyHighCut=5000 dlyLevel=85 revLevel=35 revDecay=3.5 mix=67
Quarter Slap|Delay & Rhythm|trigDepth=75 trigRelease=150 dlySync=1 dlyDivision=2 dlyFeedback=18 dlyHighCut=6500 dlyLevel=65 revLevel=25 revDecay=1.2 mix=55
Triplet Chase|Delay & Rhythm|trigDepth=85 trigRelease=180 dlySync=1 dlyDivision=10 dlyDivisionR=3 dlyPingPong=1 dlyFeedback=58 dlyHighCut=7500 dlyLevel=70 revLevel=30 revSize=55 revDecay=2.5 mix=62
Dotted Eighth Air|Delay & Rhythm|trigDepth=80 trigRelease=220 dlySync=1 dlyDivision=7 dlyFeedback=42 dlyLowCut=200 dlyHighCut=8000 dlyLevel=60 revLevel=40 revSize=65 revDecay=3 revPredelay=25 mix=62
Tape Echo Duck|Delay & Rhythm|trigDepth=100 trigAttack=4 trigRelease=250 dlySync=0 dlyTime=320 dlyFeedback=62 dlyLowCut=250 dlyHighCut=3000 dlyLevel=70 revLevel=25 revDecay=1.8 mix=59
Ping-Pong Wide|Delay & Rhythm|trigDepth=70 trigRelease=160 dlySync=1 dlyDivision=4 dlyDivisionR=7 dlyPingPong=1 dlyFeedback=50 dlyHighCut=9000 dlyLevel=70 revLevel=30 revWidth=160 revSize=60 revDecay=2.8 mix=62
Feedback Riser|Delay & Rhythm|trigMode=2 trigDepth=100 trigHold=150 trigRelease=800 dlySync=1 dlyDivision=4 dlyFeedback=95 dlyLowCut=300 dlyHighCut=6000 dlyLevel=75 revLevel=45 revSize=80 revDecay=6 mix=71
Delay Into Reverb|Delay & Rhythm|routing=1 trigDepth=85 trigRelease=300 dlySync=1 dlyDivision=3 dlyFeedback=45 dlyLevel=60 revLevel=65 revSize=75 revDecay=4 revPredelay=20 mix=65
Reverb Into Delay|Delay & Rhythm|routing=2 trigDepth=85 trigRelease=300 dlySync=1 dlyDivision=6 dlyFeedback=38 dlyHighCut=6000 dlyLevel=55 revLevel=70 revSize=70 revDecay=3.5 mix=65
Wide Bounce|Delay & Rhythm|trigDepth=75 trigRelease=170 dlySync=1 dlyDivision=3 dlyDivisionR=7 dlyPingPong=1 dlyFeedback=52 dlyHighCut=8000 dlyLevel=70 revLevel=30 revSize=60 revDecay=2.6 revAir=25 mix=62
Shimmer Cathedral|Shimmer & Ambient|shimmerAmount=45 shimmerFeedback=60 shimmerInterval=0 trigDepth=80 trigRelease=600 revSize=92 revDecay=9 revDamping=25 revModDepth=40 revLowCut=250 hallBassMult=1.6 revAir=30 revLevel=85 dlyLevel=0 mix=71
Fifth Above Glow|Shimmer & Ambient|shimmerInterval=1 shimmerAmount=35 shimmerFeedback=50 trigDepth=75 trigRelease=450 revSize=80 revDecay=6 revLowCut=300 revDamping=30 revLevel=80 dlyLevel=0 mix=65
Two Octave Sparkle|Shimmer & Ambient|shimmerInterval=2 shimmerAmount=30 shimmerFeedback=55 trigDepth=85 trigRelease=500 revSize=85 revDecay=7 revHighCut=16000 revAir=45 revDamping=20 revLowCut=350 revLevel=80 dlyLevel=0 mix=67
Sub Octave Drone|Shimmer & Ambient|shimmerInterval=3 shimmerAmount=40 shimmerFeedback=62 trigDepth=70 trigRelease=700 revSize=90 revDecay=12 revLowCut=60 revDamping=45 hallBassMult=2.8 hallCrossover=220 revLevel=80 dlyLevel=0 mix=62
Stacked Shimmer|Shimmer & Ambient|shimmerInterval=4 shimmerAmount=38 shimmerFeedback=58 trigDepth=85 trigRelease=650 revSize=88 revDecay=8.5 revDamping=25 revModDepth=45 revWidth=140 revLevel=85 dlyLevel=0 mix=68
Frozen Ambience|Shimmer & Ambient|trigDepth=90 trigAttack=25 trigRelease=900 revSize=100 revDecay=18 revDamping=15 revModDepth=35 revLowCut=200 revWidth=150 hallDiffusion=90 hallEarly=10 revAir=35 revLevel=90 dlyLevel=0 mix=75
Frozen Chord|Shimmer & Ambient|revFreeze=1 trigDepth=0 revSize=90 revDamping=20 revModDepth=30 revLowCut=150 revAir=40 revWidth=140 revLevel=90 dlyLevel=0 mix=82
Slow Motion Pad|Shimmer & Ambient|trigMode=2 trigDepth=100 trigAttack=80 trigHold=250 trigRelease=1500 revSize=95 revDecay=12 revModDepth=55 revPredelay=80 shimmerAmount=20 revLevel=90 dlyLevel=20 mix=79
Sidechain Wash|Character & FX|trigMode=0 trigDepth=100 trigAttack=8 trigHold=60 trigRelease=450 revSize=80 revDecay=6 revPredelay=40 revLowCut=200 revLevel=85 dlyLevel=20 mix=71
Ghost Tail|Character & FX|trigMode=2 trigDepth=100 trigHold=120 trigRelease=600 revSize=90 revDecay=8 revLevel=90 dlyLevel=15 mix=82
Inverse Riser|Character & FX|trigMode=2 trigDepth=100 trigAttack=120 trigHold=300 trigRelease=1800 revSize=100 revDecay=15 revModDepth=60 revLowCut=300 dlySync=1 dlyDivision=4 dlyFeedback=70 dlyLevel=45 revLevel=95 mix=82
Metallic Chamber|Character & FX|revEngine=1 trigDepth=70 trigRelease=200 revSize=20 revDecay=4 revDamping=10 revModDepth=5 revLowCut=400 revHighCut=16000 revLevel=80 dlyLevel=0 eqHiMidFreq=3200 eqHiMidGain=6 eqHiMidQ=4 mix=62
Underwater|Character & FX|trigDepth=80 trigRelease=400 revSize=70 revDecay=5 revDamping=85 revModDepth=70 revHighCut=2200 revLowCut=80 revLevel=85 dlyLevel=25 dlyHighCut=2000 mix=71
Broken Radio|Character & FX|trigDepth=60 trigRelease=150 revSize=35 revDecay=1.5 revLowCut=700 revHighCut=3000 revDamping=60 eqLowType=1 eqLowFreq=600 eqHighType=1 eqHighFreq=3000 eqLowMidFreq=900 eqLowMidGain=8 eqLowMidQ=3 revLevel=60 dlyLevel=30 dlyHighCut=2500 mix=57
Infinite Freeze|Character & FX|trigDepth=40 trigRelease=800 revSize=100 revDecay=20 revDamping=20 revModDepth=30 revLowCut=150 revWidth=140 shimmerAmount=15 shimmerFeedback=40 revLevel=95 dlyLevel=0 mix=75
)table";

// One parsed line of expectedText. Values keep their written order, so they can be matched pair by
// pair against the real preset.
struct ExpectedPreset
{
    std::string name, category;
    std::vector<std::pair<std::string, float>> values;
};

// Splits with getline. Two separators in a row give an empty part, but a trailing separator gives
// nothing, so "a||b|" becomes "a", "", "b". Empty text gives an empty vector.
std::vector<std::string> split (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream (text);
    while (std::getline (stream, part, separator))
        parts.push_back (part);
    return parts;
}

std::vector<ExpectedPreset> parseExpected()
{
    std::vector<ExpectedPreset> presets;
    // The raw string starts and ends with a newline right after its delimiters, so the first piece
    // is always empty and is skipped below.
    for (const auto& line : split (expectedText, '\n'))
    {
        if (line.empty())
            continue;

        // A preset without values ends in '|', which getline drops.
        auto fields = split (line, '|');
        // For example, "Init|Basics|" splits into {"Init", "Basics"}. Padding it to three fields
        // gives Init an empty value list instead of counting it as malformed.
        if (fields.size() == 2)
            fields.emplace_back();
        // A line that still lacks three fields is reported and dropped. The size assertion of 59
        // in the first test then fails as well.
        EXPECT_EQ (fields.size(), 3u) << line;
        if (fields.size() != 3)
            continue;

        ExpectedPreset preset { fields[0], fields[1], {} };
        // A doubled space yields an empty item, which is skipped. Each remaining item must look
        // like id=value.
        for (const auto& item : split (fields[2], ' '))
        {
            if (item.empty())
                continue;
            const auto equals = item.find ('=');
            EXPECT_NE (equals, std::string::npos) << item;
            if (equals == std::string::npos)
                continue;
            // Worked example: "revDecay=2.2" has '=' at index 8, so the number text is "2.2" and
            // the id is "revDecay".
            const std::string number = item.substr (equals + 1);
            char* end = nullptr;
            // strtof handles signs and decimals, so "eqLowGain=-3" gives -3.0f. end is left at the
            // first character it could not convert.
            const float value = std::strtof (number.c_str(), &end);
            // end must sit on the terminator, meaning the whole text was numeric. A value like
            // "2.2x" is reported here but still stored with the leading number.
            EXPECT_EQ (*end, '\0') << item;
            preset.values.emplace_back (item.substr (0, equals), value);
        }
        presets.push_back (std::move (preset));
    }
    return presets;
}

// The function-local static is parsed on first use and then shared by every test. Any parse
// failures are therefore reported inside whichever test calls this first.
const std::vector<ExpectedPreset>& expectedPresets()
{
    static const std::vector<ExpectedPreset> presets = parseExpected();
    return presets;
}

// Linear scan that returns the first preset whose name matches, or nullptr when none does. Callers
// must check the result before dereferencing it.
const nuvar::FactoryPreset* findPreset (std::string_view name)
{
    for (const auto& preset : nuvar::factoryPresets())
        if (name == preset.name)
            return &preset;
    return nullptr;
}

// Returns the first value listed under id. Returning nullopt rather than 0 keeps "not listed"
// apart from a listed zero, as Frozen Chord's trigDepth=0 needs.
std::optional<float> valueIn (const nuvar::FactoryPreset& preset, std::string_view id)
{
    for (const auto& [key, value] : preset.values)
        if (id == key)
            return value;
    return std::nullopt;
}
} // namespace

TEST (FactoryPresets, TableHoldsFiftyNinePresetsInListingOrder)
{
    const auto& presets = nuvar::factoryPresets();
    // Equal addresses across two calls show that factoryPresets hands back the same stored object.
    // A function returning a fresh copy would fail here.
    EXPECT_EQ (&presets, &nuvar::factoryPresets()) << "the table is built once";

    const auto& expected = expectedPresets();
    // The expected size is checked first, so a broken parse stops the test before expected[i]
    // could be read out of range.
    ASSERT_EQ (expected.size(), 59u);
    ASSERT_EQ (presets.size(), 59u);
    for (size_t i = 0; i < presets.size(); ++i)
    {
        // Names and categories are raw pointers. Checking them for null first keeps the string
        // comparisons that follow from reading through a null pointer.
        ASSERT_NE (presets[i].name, nullptr);
        ASSERT_NE (presets[i].category, nullptr);
        // EXPECT_EQ here compares text against the std::string, not pointer identity.
        EXPECT_EQ (presets[i].name, expected[i].name) << "position " << i;
        EXPECT_EQ (presets[i].category, expected[i].category) << presets[i].name;
    }
}

TEST (FactoryPresets, NamesAreUnique)
{
    std::set<std::string> names;
    for (const auto& preset : nuvar::factoryPresets())
        EXPECT_TRUE (names.insert (preset.name).second) << preset.name;
}

TEST (FactoryPresets, CategoriesAreConsecutiveRunsWithTheirCounts)
{
    // The run counts add up to 59, the same total the first test asserts.
    const std::vector<std::pair<std::string, int>> expectedRuns {
        { "Basics", 1 }, { "Vocals", 10 }, { "Drums", 9 }, { "Synths & Pads", 8 },
        { "Guitar & Keys", 6 }, { "Delay & Rhythm", 10 }, { "Shimmer & Ambient", 8 }, { "Character & FX", 7 },
    };

    // One run per category means every category's presets sit together.
    std::vector<std::pair<std::string, int>> runs;
    for (const auto& preset : nuvar::factoryPresets())
    {
        // A new run starts whenever the category differs from the previous preset's. A category
        // that reappeared later, such as Vocals, Drums, Vocals, would produce two Vocals runs and
        // fail the comparison.
        if (runs.empty() || runs.back().first != preset.category)
            runs.emplace_back (preset.category, 0);
        ++runs.back().second;
    }
    EXPECT_EQ (runs, expectedRuns);
}

TEST (FactoryPresets, EveryValueMatchesInOrder)
{
    const auto& presets = nuvar::factoryPresets();
    const auto& expected = expectedPresets();
    ASSERT_EQ (presets.size(), expected.size());

    // Counts only expected pairs. This checks that the text was read completely, independent of
    // the real table.
    size_t pairs = 0;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        // Tags every failure below with the preset name, so a pair index can be traced back to its
        // preset.
        SCOPED_TRACE (expected[i].name);
        const auto& actual = presets[i].values;
        const auto& wanted = expected[i].values;
        // A length mismatch is reported but does not stop the test. The loop below still compares
        // the shared prefix.
        EXPECT_EQ (actual.size(), wanted.size());
        // Looping only to the shorter length means a size mismatch cannot index past either
        // vector.
        for (size_t k = 0; k < std::min (actual.size(), wanted.size()); ++k)
        {
            // An identifier is a raw pointer, so a null one ends the whole test before the text
            // comparison dereferences it.
            ASSERT_NE (actual[k].first, nullptr);
            EXPECT_EQ (actual[k].first, wanted[k].first) << "pair " << k;
            // Floats are compared exactly, with no tolerance. Each value must therefore produce
            // the same float both here and in the real table.
            EXPECT_EQ (actual[k].second, wanted[k].second) << wanted[k].first;
        }
        pairs += wanted.size();
    }
    // The total is expected to be 802. A dropped or truncated line in expectedText lowers it, even
    // if the matching preset also shrank.
    EXPECT_EQ (pairs, 802u) << "the expected table was read in full";
}

TEST (FactoryPresets, EveryIdentifierIsAParameterAndAppearsOncePerPreset)
{
    for (const auto& preset : nuvar::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        std::set<std::string> seen;
        for (const auto& pair : preset.values)
        {
            // A negative result from indexOf is treated as an identifier that names no parameter.
            EXPECT_GE (nuvar::params::indexOf (pair.first), 0) << pair.first;
            // Duplicates are caught per preset only, because seen is rebuilt for each preset.
            EXPECT_TRUE (seen.insert (pair.first).second) << pair.first << " listed twice";
        }
    }
}

TEST (FactoryPresets, ListingStartsAndEndsWithTheKnownNames)
{
    const auto& presets = nuvar::factoryPresets();
    // At least five entries keep indices 0 to 2 and last-1 to last distinct and in range.
    ASSERT_GE (presets.size(), 5u);
    const auto last = presets.size() - 1;
    EXPECT_STREQ (presets[0].name, "Init");
    EXPECT_STREQ (presets[1].name, "Vocal Duck Plate");
    EXPECT_STREQ (presets[2].name, "Lead Vocal Air");
    // last - 1 and last pin the tail of the listing, in addition to the position-by-position
    // check.
    EXPECT_STREQ (presets[last - 1].name, "Broken Radio");
    EXPECT_STREQ (presets[last].name, "Infinite Freeze");

    EXPECT_STREQ (presets[0].category, "Basics");
    EXPECT_TRUE (presets[0].values.empty()) << "Init leaves every parameter at its default";
}

TEST (FactoryPresets, PresetsOtherFeaturesRelyOn)
{
    struct Case
    {
        const char* preset;
        const char* id;
        std::optional<float> value; // empty: the preset must not list the parameter
    };
    // Entries with nullopt require the preset to leave that parameter out entirely. This is how
    // "Frozen Chord" is kept from setting revDecay.
    const Case cases[] = {
        { "Pop Slap Vocal", "dlyDivision", 4.0f },
        { "Pop Slap Vocal", "revEngine", std::nullopt },
        { "Delay Into Reverb", "routing", 1.0f },
        { "Reverb Into Delay", "routing", 2.0f },
        { "Pumping Dub Delay", "routing", 1.0f },
        { "Frozen Chord", "revFreeze", 1.0f },
        { "Frozen Chord", "trigDepth", 0.0f },
        { "Frozen Chord", "revDecay", std::nullopt },
        { "Metallic Chamber", "revEngine", 1.0f },
        { "Metallic Chamber", "eqHiMidQ", 4.0f },
        { "Broken Radio", "eqLowType", 1.0f },
        { "Broken Radio", "eqHighType", 1.0f },
        { "Tape Echo Duck", "dlySync", 0.0f },
        { "Tape Echo Duck", "dlyTime", 320.0f },
    };

    for (const auto& c : cases)
    {
        // The trace joins the preset and id, so a failure shows which case in the table failed.
        SCOPED_TRACE (std::string (c.preset) + " " + c.id);
        const auto* preset = findPreset (c.preset);
        // ASSERT stops the test at the first missing preset, because the next line dereferences
        // the pointer.
        ASSERT_NE (preset, nullptr);
        // Comparing optionals passes for nullopt only when the id is absent. For a listed id, the
        // value must match exactly.
        EXPECT_EQ (valueIn (*preset, c.id), c.value);
    }
}

TEST (FactoryPresets, OnlyTapeEchoDuckSetsAFreeDelayTime)
{
    std::vector<std::string> setters;
    for (const auto& preset : nuvar::factoryPresets())
        if (valueIn (preset, "dlyTime").has_value())
            setters.emplace_back (preset.name);
    // Exactly one setter is allowed. Any other preset that lists dlyTime makes the vector longer
    // and fails the comparison.
    EXPECT_EQ (setters, std::vector<std::string> { "Tape Echo Duck" });
}
