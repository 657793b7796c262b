#pragma once

#include <QtGlobal>

namespace tolvik {

// TCP keepalive on a connected socket, so that a path that died while the connection was idle
// (a NAT or firewall that forgot it, a peer that vanished) ends in an error instead of looking
// open for ever: the first probe after kIdleSeconds of silence, then one every
// kIntervalSeconds, and the connection fails after kProbes unanswered ones (about two minutes).
struct KeepAlive {
    static constexpr int kIdleSeconds = 60;
    static constexpr int kIntervalSeconds = 10;
    static constexpr int kProbes = 6;

    // Whether the system took the settings.
    static bool apply(qintptr descriptor);
};

}  // namespace tolvik
