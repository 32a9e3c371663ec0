#pragma once

// Marks a hot loop to be compiled twice, for the baseline x86-64 processor and for AVX2, with the
// variant picked once when the program loads. The loops so marked keep their lanes independent
// and the build never fuses a multiply with an add, so both variants give the same results.
// ThreadSanitizer cannot run the load-time selector (an ifunc resolver), so its builds keep the
// baseline only, as do other processors and compilers. Mark only functions of internal linkage:
// clang publishes a marked function under another symbol, which other files could not link to.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STABILIZE_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define STABILIZE_THREAD_SANITIZER
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(STABILIZE_THREAD_SANITIZER)
#define STABILIZE_AVX2_VARIANT __attribute__((target_clones("avx2", "default")))
#else
#define STABILIZE_AVX2_VARIANT
#endif
