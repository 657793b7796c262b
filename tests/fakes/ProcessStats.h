#pragma once

// What a test reads of its own process: open handles (descriptors) and resident memory.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <psapi.h>
#include <windows.h>
#else
#include <QDir>
#include <QFile>
#endif

#include <QtGlobal>

namespace tolvik::test {

// Open file descriptors (Linux) or handles (Windows); -1 when they cannot be counted.
inline qint64 openHandles() {
#ifdef _WIN32
    DWORD count = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? qint64(count) : -1;
#else
    return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size();
#endif
}

// Resident memory in KiB; -1 when it cannot be read.
inline qint64 residentKiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return qint64(counters.WorkingSetSize / 1024);
#else
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
#endif
}

}  // namespace tolvik::test
