#pragma once
// A property a fuzz target checks: when it does not hold, the input is a finding (abort).

#include <cstdio>
#include <cstdlib>

#define FUZZ_EXPECT(cond)                                                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: expected: %s\n", __FILE__, __LINE__, #cond);                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
