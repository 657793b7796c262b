/*
 * Splits a user-given host into its name and whether TLS is asked for, and gives the name
 * certificates are checked against.
 */
#include "socket/RemoteHost.h"

namespace tolvik {

bool hasTlsScheme(QStringView text) { return text.startsWith(u"tls://", Qt::CaseInsensitive); }

QString verificationName(const QString& host) {
    return host.endsWith(u'.') && host.size() > 1 ? host.chopped(1) : host;
}

RemoteHost RemoteHost::parse(const QString& text) {
    RemoteHost host;
    QStringView rest(text);
    if (hasTlsScheme(rest)) {
        host.tls = true;
        rest = rest.sliced(kTlsSchemeLength);
    }
    // Only a matching pair is stripped: "[::1]" gives "::1", while "[::1" stays as given.
    if (rest.size() >= 2 && rest.front() == u'[' && rest.back() == u']')
        rest = rest.sliced(1, rest.size() - 2);
    host.name = rest.toString();
    return host;
}

}  // namespace tolvik
