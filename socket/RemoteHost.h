#pragma once

#include <QString>

namespace tolvik {

// A host as the user names it to the socket control: "tls://" before it (in any case) asks for
// TLS, and an IPv6 address may stand in brackets.
struct RemoteHost {
    QString name;  // without the scheme and without brackets
    bool tls = false;

    static RemoteHost parse(const QString& text);
};

// Whether `text` begins with "tls://", in any case.
bool hasTlsScheme(QStringView text);
inline constexpr qsizetype kTlsSchemeLength = 6;

}  // namespace tolvik
