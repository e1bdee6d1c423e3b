#include "ModulationDraws.h"

#include "Float4.h"

#if NUVAR_FLOAT4_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define NUVAR_DRAWS_AVX2 1
#else
 #define NUVAR_DRAWS_AVX2 0
#endif

namespace nuvar
{
namespace
{
constexpr std::uint32_t xorshift (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A draw's value: the low sixteen bits as a value in [-1, 1). Dividing by
// 32768 and multiplying by 1/32768 round alike (a power of two), so every
// width below gives these very values.
[[maybe_unused]] inline float uniform (std::uint32_t x) noexcept { return (float) (x & 0xFFFFu) / 32768.0f - 1.0f; }

// The generator is linear over bits, so a run of 32 steps (one sample's
// draws) is a fixed 32 x 32 bit matrix, applied here one byte at a time.
using JumpTable = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr JumpTable makeJumpTable (int steps)
{
    std::array<std::uint32_t, 32> column {};
    for (int bit = 0; bit < 32; ++bit)
    {
        std::uint32_t x = 1u << bit;
        for (int i = 0; i < steps; ++i)
            x = xorshift (x);
        column[(size_t) bit] = x;
    }
    JumpTable table {};
    for (int byte = 0; byte < 4; ++byte)
        for (int value = 0; value < 256; ++value)
        {
            std::uint32_t sum = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((value & (1 << bit)) != 0)
                    sum ^= column[(size_t) (8 * byte + bit)];
            table[(size_t) byte][(size_t) value] = sum;
        }
    return table;
}

static_assert (ModulationDraws::drawsPerSample == 32, "the jump table skips 32 draws");
constexpr JumpTable oneSampleOfDraws = makeJumpTable (32);

inline std::uint32_t skipOneSample (std::uint32_t x) noexcept
{
    return oneSampleOfDraws[0][x & 0xFFu] ^ oneSampleOfDraws[1][(x >> 8) & 0xFFu]
           ^ oneSampleOfDraws[2][(x >> 16) & 0xFFu] ^ oneSampleOfDraws[3][x >> 24];
}

using Runs = std::array<std::uint32_t, ModulationDraws::batch>;
using Made = std::array<std::array<float, ModulationDraws::batch>, ModulationDraws::drawsPerSample>; // [draw][run]

inline bool isUsed (std::uint32_t usedGroups, size_t draw) noexcept { return ((usedGroups >> (draw / 4)) & 1u) != 0; }

// Steps the eight runs through one sample's draws, four lanes at a time.
void stepFourLanes (Runs& run, Made& made, std::uint32_t usedGroups) noexcept
{
#if NUVAR_FLOAT4_SSE2
    static_assert (ModulationDraws::batch == 8, "two registers of four runs");
    __m128i a = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (&run[0]));
    __m128i b = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (&run[4]));
    const __m128i low16 = _mm_set1_epi32 (0xFFFF);
    const __m128 toUnit = _mm_set1_ps (1.0f / 32768.0f), one = _mm_set1_ps (1.0f);
    auto step = [] (__m128i x)
    {
        x = _mm_xor_si128 (x, _mm_slli_epi32 (x, 13));
        x = _mm_xor_si128 (x, _mm_srli_epi32 (x, 17));
        return _mm_xor_si128 (x, _mm_slli_epi32 (x, 5));
    };
    auto value = [&] (__m128i x) { return _mm_sub_ps (_mm_mul_ps (_mm_cvtepi32_ps (_mm_and_si128 (x, low16)), toUnit), one); };
    for (size_t d = 0; d < (size_t) ModulationDraws::drawsPerSample; ++d)
    {
        a = step (a);
        b = step (b);
        if (! isUsed (usedGroups, d))
            continue;
        _mm_storeu_ps (&made[d][0], value (a));
        _mm_storeu_ps (&made[d][4], value (b));
    }
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (&run[0]), a);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (&run[4]), b);
#else
    for (size_t d = 0; d < (size_t) ModulationDraws::drawsPerSample; ++d)
        for (size_t j = 0; j < (size_t) ModulationDraws::batch; ++j)
        {
            run[j] = xorshift (run[j]);
            made[d][j] = uniform (run[j]);
        }
    (void) usedGroups;
#endif
}

#if NUVAR_DRAWS_AVX2
// The same, eight lanes at once. Built for AVX2 alone (no fused multiply-add),
// so each value rounds exactly as above.
__attribute__ ((target ("avx2"))) void stepEightLanes (Runs& run, Made& made, std::uint32_t usedGroups) noexcept
{
    __m256i x = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (run.data()));
    const __m256i low16 = _mm256_set1_epi32 (0xFFFF);
    const __m256 toUnit = _mm256_set1_ps (1.0f / 32768.0f), one = _mm256_set1_ps (1.0f);
    for (size_t d = 0; d < (size_t) ModulationDraws::drawsPerSample; ++d)
    {
        x = _mm256_xor_si256 (x, _mm256_slli_epi32 (x, 13));
        x = _mm256_xor_si256 (x, _mm256_srli_epi32 (x, 17));
        x = _mm256_xor_si256 (x, _mm256_slli_epi32 (x, 5));
        if (! isUsed (usedGroups, d))
            continue;
        _mm256_storeu_ps (made[d].data(), _mm256_sub_ps (_mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_and_si256 (x, low16)), toUnit), one));
    }
    _mm256_storeu_si256 (reinterpret_cast<__m256i*> (run.data()), x);
}
#endif
} // namespace

bool ModulationDraws::eightLanesAvailable() noexcept
{
#if NUVAR_DRAWS_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

ModulationDraws::ModulationDraws (std::uint32_t seed, std::uint32_t usedGroups, Width width) noexcept
    : state (seed), used (usedGroups), eightLanes (width == Width::widest && eightLanesAvailable())
{
}

void ModulationDraws::refill() noexcept
{
    // Run j starts where sample j of the batch takes its first draw.
    Runs run;
    run[0] = state;
    for (size_t j = 1; j < (size_t) batch; ++j)
        run[j] = skipOneSample (run[j - 1]);

    Made made;
#if NUVAR_DRAWS_AVX2
    if (eightLanes)
        stepEightLanes (run, made, used);
    else
#endif
        stepFourLanes (run, made, used);

    // Gathered four by four: a 4 x 4 transposition moves four draws of four samples.
    static_assert (batch % 4 == 0 && drawsPerSample % 4 == 0, "draws go four by four");
    for (size_t d = 0; d < (size_t) drawsPerSample; d += 4)
        for (size_t j = 0; isUsed (used, d) && j < (size_t) batch; j += 4)
        {
#if NUVAR_FLOAT4_SSE2
            __m128 r0 = _mm_loadu_ps (&made[d][j]), r1 = _mm_loadu_ps (&made[d + 1][j]);
            __m128 r2 = _mm_loadu_ps (&made[d + 2][j]), r3 = _mm_loadu_ps (&made[d + 3][j]);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (&values[j][d], r0);
            _mm_storeu_ps (&values[j + 1][d], r1);
            _mm_storeu_ps (&values[j + 2][d], r2);
            _mm_storeu_ps (&values[j + 3][d], r3);
#else
            for (size_t a = 0; a < 4; ++a)
                for (size_t b = 0; b < 4; ++b)
                    values[j + b][d + a] = made[d + a][j + b];
#endif
        }
    state = run[(size_t) batch - 1];
    nextSample = 0;
}
} // namespace nuvar
