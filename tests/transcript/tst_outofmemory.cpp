// Memory running out in the transcript: allocations made to fail on purpose (the test replaces
// operator new) in the line index and the user's edits. The program goes on, and the text and
// lines stay true.
#include <QSignalSpy>
#include <QtTest>
#include <cstdlib>
#include <new>

#include "transcript/TranscriptEditor.h"

namespace {
// The next allocation of at least this many bytes fails; 0: none does.
std::size_t failFrom = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (failFrom != 0 && size >= failFrom) {
        failFrom = 0;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace tolvik;

namespace {

QString lines(int count, const QString& text = QStringLiteral("x")) {
    QString all;
    for (int i = 0; i < count; ++i) all += text + "\n";
    return all;
}

// The model's lines as [start, end) pairs, and the text.
QList<std::pair<qsizetype, qsizetype>> linesOf(const TranscriptModel& model) {
    QList<std::pair<qsizetype, qsizetype>> all;
    for (qsizetype i = 0; i < model.lineCount(); ++i)
        all.append({model.lineStart(i), model.lineEnd(i)});
    return all;
}

}  // namespace

class OutOfMemoryTest : public QObject {
    Q_OBJECT

private slots:
    // A new chunk of the index cannot be had: the text shown stops after the last break indexed,
    // and the next arrival shows it all, its lines as they are.
    void indexChunk() {
        // one chunk, full
        const auto received = std::make_shared<QByteArray>(lines(4096).toLatin1());
        TranscriptModel model;
        model.setBytes(received, received->size(), false);
        received->append("y\nz\n");
        failFrom = 4096 * sizeof(uint32_t);
        model.setBytes(received, received->size(), false);
        QCOMPARE(failFrom, std::size_t(0));  // it did fail
        QVERIFY(model.length() < received->size());
        QCOMPARE(model.text(), QString::fromLatin1(received->first(model.length())));
        QCOMPARE(model.lineCount(), 4097);

        received->append("w\n");
        model.setBytes(received, received->size(), false);
        TranscriptModel plain;
        plain.setText(QString::fromLatin1(*received));
        QCOMPARE(model.length(), received->size());
        QCOMPARE(linesOf(model), linesOf(plain));
    }

    // An edit that cannot be made leaves the text as it was, through the model and through the
    // editor, which makes no change of it and goes on.
    void edit() {
        const auto received = std::make_shared<QByteArray>("ab\r\ncd\nef");
        TranscriptModel model;
        model.setBytes(received, received->size(), false);
        model.replace(1, 0, u"1");
        const QString before = model.text();
        const auto linesBefore = linesOf(model);
        failFrom = 1;
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, model.replace(5, 2, u"x\r"));
        QCOMPARE(model.text(), before);
        QCOMPARE(linesOf(model), linesBefore);
        model.replace(5, 2, u"x\r");
        QCOMPARE(model.text(), "a1b\r\nx\r\nef");

        TranscriptModel boxed;
        TranscriptLayout layout(boxed);
        TranscriptEditor editor(boxed, layout);
        editor.setBytes(received, received->size(), false);
        QSignalSpy changes(&editor, &TranscriptEditor::changed);
        failFrom = 1;
        editor.replace(0, 2, u"zz");
        QCOMPARE(changes.count(), 0);
        QCOMPARE(boxed.text(), QString::fromLatin1(*received));
        editor.replace(0, 2, u"zz");
        QCOMPARE(changes.count(), 1);
        QCOMPARE(boxed.text(), "zz\r\ncd\nef");
    }
};

QTEST_MAIN(OutOfMemoryTest)
#include "tst_outofmemory.moc"
