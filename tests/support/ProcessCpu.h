#pragma once
// The CPU time this process has used so far (user and system), for the tests and benchmarks that
// check a wait sleeps instead of spinning.

#include <sys/resource.h>

namespace qmd416test {

inline double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace qmd416test
