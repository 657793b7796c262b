// Quick connect and the text functions on arbitrary entries.
// Holds: no crash; with a colon after any "tls://", host + ":" + port rebuilds the entry (the
// host in brackets again when they were taken off an address) and a connection is asked for;
// without one, the Invalid Quick Connect title and nothing else.
#include <cstdlib>

#include "connection/Handlers.h"
#include "connection/TextFunctions.h"
#include "connection/Titles.h"
#include "tests/fakes/FakeWindow.h"
#include "tests/fakes/FakeWinsock.h"

using namespace tolvik;
using namespace tolvik::test;

#define HOLDS(condition) \
    if (!(condition)) std::abort()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString entry = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    FakeWindow w;
    FakeWinsock s;
    Handlers h(w, s);
    w.texts[Control::TxtQConnect] = entry;
    qint16 key = kKeyEnter;
    h.TxtQConnect_KeyDown(key, qint16(size));
    const QString ip = w.texts.value(Control::TxtIP), port = w.texts.value(Control::TxtPort);
    const bool tls = entry.startsWith(u"tls://", Qt::CaseInsensitive);
    if (entry.indexOf(u':', tls ? 6 : 0) >= 0) {
        const bool unbracketed = !tls && "[" + ip + "]:" + port == entry;
        HOLDS(ip + ":" + port == entry || unbracketed);
        const QString host = tls ? ip.mid(6) : ip;  // the host part, after any scheme
        const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
        HOLDS(!host.contains(u':') || bracketed || unbracketed);
        HOLDS(w.caption == Titles::Connecting);
        HOLDS(s.calls == (QStringList{"Close", "Connect(" + ip + "|" + port + ")"}));
        HOLDS(w.items.value(Control::TxtQConnect) == QStringList{entry});
    } else {
        HOLDS(w.caption == Titles::InvalidQuickConnect);
        HOLDS(s.calls.isEmpty());
        HOLDS(w.log == QStringList{"Caption=" + Titles::InvalidQuickConnect});
    }

    // The text functions themselves, at positions and lengths taken from the input.
    const qsizetype a = size > 0 ? qsizetype(int8_t(data[0])) : 0;
    const qsizetype b = size > 1 ? qsizetype(int8_t(data[1])) : 0;
    try {
        const QString mid = TextFunctions::Mid(entry, a, b);
        HOLDS(a >= 1 && b >= 0 && mid.size() <= b);
    } catch (const Failure& f) {
        HOLDS(f.number() == kInvalidArgument && (a < 1 || b < 0));
    }
    try {
        HOLDS(TextFunctions::Left(entry, a).size() == qMin(a, entry.size()));
    } catch (const Failure& f) {
        HOLDS(f.number() == kInvalidArgument && a < 0);
    }
    return 0;
}
