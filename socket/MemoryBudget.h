#pragma once

#include <QtGlobal>

namespace tolvik {

// How much memory the received text of a connection may take by default: the smaller of half
// the physical memory and what the address-space limit (ulimit -v, a container's) leaves after
// the program's own needs. Past it, reading pauses and the data waits with the peer.
qint64 defaultTranscriptBudget();

// The parts it is made of, for the record: bytes of physical memory, and bytes of address space
// that are still free under the limit (or a very large number without one).
qint64 physicalMemory();
qint64 addressSpaceLeft();

}  // namespace tolvik
