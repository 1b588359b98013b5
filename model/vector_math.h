#pragma once
// glibc's vector math library (libmvec): the C library's tanhf, exp and expm1
// on several lanes per call, within 4 ulp of the scalar functions. The 'b'
// variants need only SSE2, the 'd' variants AVX2 and the 'e' variants
// AVX-512F: call the wider ones only after a run-time check. Declared without
// the PLT stub where the compiler allows it, one indirect jump less per call.
//
// ZYL_VECTOR_MATH is defined where the library is there to call.

#include "model/dispatch.h"

#if defined(ZYL_HAVE_LIBMVEC) && ZYL_X86_KERNELS
#define ZYL_VECTOR_MATH 1
#include <immintrin.h>

#if defined(__clang__)
#define ZYL_VECTOR_MATH_NOPLT // clang has no noplt attribute
#else
#define ZYL_VECTOR_MATH_NOPLT __attribute__((noplt))
#endif

extern "C" {
ZYL_VECTOR_MATH_NOPLT __m128 _ZGVbN4v_tanhf(__m128);
ZYL_VECTOR_MATH_NOPLT __m128d _ZGVbN2v_exp(__m128d);
ZYL_VECTOR_MATH_NOPLT __m128d _ZGVbN2v_expm1(__m128d);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx2"))) __m256 _ZGVdN8v_tanhf(__m256);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx2"))) __m256d _ZGVdN4v_expm1(__m256d);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx512f"))) __m512 _ZGVeN16v_tanhf(__m512);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx512f"))) __m512d _ZGVeN8v_exp(__m512d);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx512f"))) __m512d _ZGVeN8v_expm1(__m512d);
}

#undef ZYL_VECTOR_MATH_NOPLT
#endif
