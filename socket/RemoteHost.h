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

// The name a certificate is checked against and sent as SNI: a fully qualified name's trailing
// dot ("mail.example.com.") is not part of the names certificates hold.
QString verificationName(const QString& host);

// Whether `text` begins with "tls://", in any case.
bool hasTlsScheme(QStringView text);
inline constexpr qsizetype kTlsSchemeLength = 6;

}  // namespace tolvik
