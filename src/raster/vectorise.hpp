// SORVANE_CLONES marks a function holding hot per-pixel loops to be compiled twice on x86-64
// with GCC: for the baseline instruction set and for AVX2 with FMA (x86-64-v3), the better one
// chosen once at load time. The build thus stays runnable on any x86-64 machine while the
// loops use eight lanes where the processor has them. Elsewhere it expands to nothing, and in a
// ThreadSanitizer build too: the load-time chooser would be instrumented, and it runs while the
// program is being linked, before the sanitizer's runtime exists (the program dies at start).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SORVANE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
// Loops written by hand to sum as the AVX2 compilation does may stand in for it.
#define SORVANE_CLONED 1
#else
#define SORVANE_CLONES
#endif
