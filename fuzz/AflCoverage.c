// GCC's -fsanitize-coverage=trace-pc calls this at every basic block; AFL++'s runtime
// (afl-compiler-rt.o) provides the shared map, fork server, persistent loop and the
// trace-cmp hooks, but only the pc-guard form of edge callbacks that clang emits. This turns
// GCC's callback into AFL's classic edge count: previous block hashed with the current one.
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

enum { mapMask = (1 << 16) - 1 };  // AFL's default map of 64 KiB

static __thread uintptr_t previousBlock;

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc(void)
{
    const uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    const uintptr_t block = (pc ^ (pc >> 16)) & mapMask;
    __afl_area_ptr[block ^ previousBlock]++;
    previousBlock = block >> 1;
}

// GCC also reports floating-point comparisons, which AFL's comparison log has no use for.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float a, float b)
{
    (void)a;
    (void)b;
}

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double a, double b)
{
    (void)a;
    (void)b;
}
