#pragma once
// glibc's vector math library (libmvec): the C library's exp and expm1 on
// four or eight doubles per call, within 4 ulp of the scalar functions. The
// 'd' variants need AVX2 and the 'e' variants AVX-512F: call them only after
// a run-time check. Declared without the PLT stub where the compiler allows
// it, one indirect jump less per call.

#if defined(ZYL_HAVE_LIBMVEC) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#if defined(__clang__)
#define ZYL_VECTOR_MATH_NOPLT // clang has no noplt attribute
#else
#define ZYL_VECTOR_MATH_NOPLT __attribute__((noplt))
#endif

extern "C" {
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx2"))) __m256d _ZGVdN4v_expm1(__m256d);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx512f"))) __m512d _ZGVeN8v_exp(__m512d);
ZYL_VECTOR_MATH_NOPLT __attribute__((target("avx512f"))) __m512d _ZGVeN8v_expm1(__m512d);
}

#undef ZYL_VECTOR_MATH_NOPLT
#endif
