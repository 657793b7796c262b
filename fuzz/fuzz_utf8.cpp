// UTF-8 decoding of received data cut into arbitrary pieces.
// Holds: the text decoded piece by piece equals the text decoded from all the bytes at once.
#include <cstdlib>

#include "socket/Utf8Stream.h"

using namespace tolvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the piece sizes; the rest is the stream.
    const int step1 = data[0] % 7 + 1, step2 = data[1] % 5 + 1;
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    Utf8Stream decoder;
    QString text;
    qsizetype at = 0;
    for (int i = 0; at < stream.size(); ++i) {
        const qsizetype n = qMin<qsizetype>(i % 2 ? step2 : step1, stream.size() - at);
        text += decoder.decode(stream.sliced(at, n));
        at += n;
    }
    text += decoder.finish();
    if (text != QString::fromUtf8(stream)) std::abort();
    return 0;
}
