/*
 * Status lines for the window title, each a full caption in the same "Tolvik [ Status: ... ]"
 * frame, so setting one replaces the whole title rather than editing part of it.
 */
#pragma once

#include <QString>

namespace tolvik::Titles {

// The ten status titles; the window's title always holds exactly one of them.
inline const QString Idle = QStringLiteral("Tolvik [ Status: Idle.. ]");
inline const QString EnterIP = QStringLiteral("Tolvik [ Status: Enter IP ]");
inline const QString EnterPort = QStringLiteral("Tolvik [ Status: Enter Port ]");
inline const QString Connecting = QStringLiteral("Tolvik [ Status: Connecting.. ]");
inline const QString Connected = QStringLiteral("Tolvik [ Status: Connected! ]");
inline const QString Disconnected = QStringLiteral("Tolvik [ Status: Disconnected! ]");
inline const QString ConnectionError = QStringLiteral("Tolvik [ Status: Connection Error! ]");
inline const QString EnterQuickInfo = QStringLiteral("Tolvik [ Status: Enter Quick Info ]");
inline const QString DataSent = QStringLiteral("Tolvik [ Status: Data Sent! ]");
// Shown when a quick-connect entry fails with kInvalidArgument, for example an entry with no
// colon, whose split gives Left a length of -1.
inline const QString InvalidQuickConnect =
    QStringLiteral("Tolvik [ Status: Invalid Quick Connect! ]");

}  // namespace tolvik::Titles
