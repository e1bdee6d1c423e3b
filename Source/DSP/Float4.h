#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define NUVAR_FLOAT4_SSE2 1
#else
 #define NUVAR_FLOAT4_SSE2 0
#endif

namespace nuvar
{
// Four floats worked on together: SSE2 where the processor has it, plain
// arithmetic elsewhere. Every operation rounds each lane exactly as the same
// scalar operation would, so code written with it gives the same samples as
// the scalar code it replaces (no fused multiply-adds, no reordered sums).
struct Float4
{
#if NUVAR_FLOAT4_SSE2
    __m128 v;

    static Float4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    static Float4 fill (float x) noexcept { return { _mm_set1_ps (x) }; }
    static Float4 make (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }

    // std::clamp (x, low, high) for finite values.
    static Float4 clamp (Float4 x, Float4 low, Float4 high) noexcept { return { _mm_min_ps (_mm_max_ps (x.v, low.v), high.v) }; }

    // Splits non-negative values into whole parts (truncated, as (int) x) and fractions.
    static Float4 split (Float4 x, int* whole) noexcept
    {
        const __m128i w = _mm_cvttps_epi32 (x.v);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (whole), w);
        return { _mm_sub_ps (x.v, _mm_cvtepi32_ps (w)) };
    }
#else
    float v[4];

    static Float4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Float4 fill (float x) noexcept { return { { x, x, x, x } }; }
    static Float4 make (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    void store (float* p) const noexcept
    {
        for (int k = 0; k < 4; ++k)
            p[k] = v[k];
    }

    template <typename Op>
    static Float4 apply (Float4 a, Float4 b, Op op) noexcept
    {
        Float4 r;
        for (int k = 0; k < 4; ++k)
            r.v[k] = op (a.v[k], b.v[k]);
        return r;
    }
    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return apply (a, b, [] (float x, float y) { return x + y; }); }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return apply (a, b, [] (float x, float y) { return x - y; }); }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return apply (a, b, [] (float x, float y) { return x * y; }); }

    static Float4 clamp (Float4 x, Float4 low, Float4 high) noexcept
    {
        Float4 r;
        for (int k = 0; k < 4; ++k)
            r.v[k] = x.v[k] < low.v[k] ? low.v[k] : (high.v[k] < x.v[k] ? high.v[k] : x.v[k]);
        return r;
    }

    static Float4 split (Float4 x, int* whole) noexcept
    {
        Float4 r;
        for (int k = 0; k < 4; ++k)
        {
            whole[k] = (int) x.v[k];
            r.v[k] = x.v[k] - (float) whole[k];
        }
        return r;
    }
#endif
};
} // namespace nuvar
