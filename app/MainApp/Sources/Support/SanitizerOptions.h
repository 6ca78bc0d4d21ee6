#pragma once

// In a sanitizer build, the runtime's defaults name our suppressions and print where a report
// comes from; include once in each program's main source. Nothing in other builds.
#ifdef TALLYHOLLOW_UBSAN_SUPPRESSIONS
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:suppressions=" TALLYHOLLOW_UBSAN_SUPPRESSIONS;
}
#endif
