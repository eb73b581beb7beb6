#pragma once
// Exact unsigned sum of a run of bytes, the heart of the frame checksum.
//
// The largest frame is summed on every parse, so the sum runs 32 bytes a step with SSE2's
// sum-of-absolute-differences against zero (PSADBW), which adds sixteen bytes into two 64-bit lanes
// in one instruction; the plain widening loop a compiler makes of `sum += b` needs several
// unpack-and-add steps for the same bytes. Other targets use the plain loop.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline std::uint32_t ByteSum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t total = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n >= 32) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc0 = zero;
        __m128i acc1 = zero;
        for (; i + 32 <= n; i += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(a, zero));
            acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(b, zero));
        }
        alignas(16) std::uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(acc0, acc1));
        total = lanes[0] + lanes[1];
    }
#endif
    for (; i < n; ++i) {
        total += p[i];
    }
    return static_cast<std::uint32_t>(total);
}
