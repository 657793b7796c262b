// The incoming view's append path against the whole replace it stands for, over sequences of
// arrivals, user edits and new connections taken from the input.
// Holds: after each arrival the box's text is everything received on the connection, and the
// box shows exactly what a box given that whole text at once shows.
#include <QApplication>
#include <QTextCursor>
#include <cstdlib>

#include "connection/Handlers.h"
#include "tests/fakes/FakeWinsock.h"
#include "window/TranscriptBox.h"

using namespace tolvik;

#define HOLDS(condition) \
    if (!(condition)) std::abort()

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives as long as the process: libFuzzer ends with exit(), and a half torn-down application
    // would leave Qt's font caches unreachable and reported at exit. Leaks of each input are
    // still caught between inputs.
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char16_t alphabet[] = u"ab \r\n\t\u00e9\u2028\0<";
    test::FakeWinsock sock;
    TranscriptBox box;
    box.setSource(&sock);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i] % 8, arg = data[i + 1];
        if (op < 4) {  // an arrival of a few characters
            for (int k = 0; k <= op; ++k)
                sock.received->append(QChar(alphabet[(arg + k * 7) % 10]));
        } else if (op == 4) {  // an arrival of a long run without a line break
            sock.received->append(QString(arg * 40, u'x'));
        } else if (op == 5) {  // the user types somewhere in the box
            QTextCursor c(box.document());
            c.setPosition(arg % box.document()->characterCount());
            c.insertText(QString(QChar(u'A' + arg % 26)));
            continue;
        } else if (op == 6) {  // a new connection starts empty
            sock.received = std::make_shared<QString>();
            continue;
        } else {  // a text from elsewhere
            box.setText(QString(arg % 5, u'\r'));
            continue;
        }
        QString peeked;
        sock.PeekData(peeked);
        box.setText(peeked);
        HOLDS(box.text() == *sock.received);
        HOLDS(box.textLength() == sock.received->size());
        TranscriptBox whole;
        whole.setText(QString(*sock.received));  // a copy: the whole-replace path
        HOLDS(box.document()->toRawText() == whole.document()->toRawText());
    }
    return 0;
}
