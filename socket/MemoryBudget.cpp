#include "socket/MemoryBudget.h"

#include <algorithm>
#include <limits>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace tolvik {
namespace {
// What the program itself may still want beyond what it has mapped now: layouts, a paste, the
// threads' heaps, the libraries' own growth.
constexpr qint64 kOwnNeeds = qint64(384) << 20;
constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max() / 4;
}  // namespace

qint64 physicalMemory() {
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? qint64(status.ullTotalPhys) : qint64(4) << 30;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? qint64(pages) * size : qint64(4) << 30;
#endif
}

qint64 addressSpaceLeft() {
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? qint64(status.ullAvailVirtual) : kUnlimited;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    // What is mapped now: the first field of /proc/self/statm, in pages.
    long mappedPages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &mappedPages) != 1) mappedPages = 0;
        std::fclose(statm);
    }
    return qint64(limit.rlim_cur) - qint64(mappedPages) * sysconf(_SC_PAGESIZE);
#endif
}

qint64 defaultTranscriptBudget() {
    const qint64 budget = std::min(physicalMemory() / 2, addressSpaceLeft() - kOwnNeeds);
    return std::max<qint64>(budget, qint64(16) << 20);
}

}  // namespace tolvik
