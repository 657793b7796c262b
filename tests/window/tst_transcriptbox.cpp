// The incoming-data box: exact text, appends that show what a whole replace would, long lines.
#include <QRandomGenerator>
#include <QTextBlock>
#include <QtTest>

#include "window/TranscriptBox.h"

using namespace tolvik;

class TranscriptBoxTest : public QObject {
    Q_OBJECT

    static QString shown(const TranscriptBox& box) { return box.document()->toRawText(); }

private slots:
    // Random growth in random pieces, with CR, LF, CR LF split between pieces, and runs longer
    // than a line may be: always the text written, shown as one whole write would show it.
    void appendsMatchOneWholeWrite() {
        QRandomGenerator rng(7);
        const QString alphabet = QStringLiteral("ab \r\n\t\0x\u00e9");
        for (int round = 0; round < 20; ++round) {
            TranscriptBox box;
            QString text;
            for (int step = 0; step < 30; ++step) {
                const int n =
                    rng.bounded(0, step % 7 == 0 ? 3 * int(TranscriptBox::kLongLine) : 40);
                const bool longRun = rng.bounded(2) == 0;
                for (int i = 0; i < n; ++i)
                    text += longRun ? QChar(u'a' + i % 26)
                                    : alphabet[rng.bounded(int(alphabet.size()))];
                box.setText(text);
                QCOMPARE(box.text(), text);
                QCOMPARE(box.textLength(), text.size());
            }
            TranscriptBox whole;
            whole.setText(text);
            QCOMPARE(shown(box), shown(whole));
        }
    }

    void longLinesAreShownInPieces() {
        TranscriptBox box;
        const qsizetype line = TranscriptBox::kLongLine;
        const QString text = QString(2 * line + 5, u'x') + "\r\nend";
        box.setText(text.left(line + 1));  // one character past a line
        box.setText(text);
        QCOMPARE(box.text(), text);
        QCOMPARE(box.document()->blockCount(), 4);
        QCOMPARE(box.document()->firstBlock().length() - 1, int(line));
        box.setSelStart(text.size() - 1);  // before the d of "end"
        QCOMPARE(box.textCursor().block().text(), QString("end"));
        QCOMPARE(box.textCursor().positionInBlock(), 2);
    }

    // After the user edits, the text is what the box shows, without the box's own breaks.
    void userEditKeepsSoftBreaksOutOfTheText() {
        TranscriptBox box;
        box.show();
        const qsizetype line = TranscriptBox::kLongLine;
        QString text;
        for (char c : {'a', 'b', 'c'}) text += QString(line, QChar(c));
        text += "tail";
        box.setText(text);
        QCOMPARE(box.document()->blockCount(), 4);
        box.setFocus();
        for (int at : {0, int(2 * line + 2)}) {  // the start, then the end of the second piece
            QTextCursor c(box.document());
            c.setPosition(at);
            box.setTextCursor(c);
            QTest::keyClicks(&box, "Q");
        }
        QString expected = text;
        expected.insert(2 * line, u'Q');  // Q, a line, a break, a line: 2 * line + 2
        expected.insert(0, u'Q');
        QCOMPARE(box.text(), expected);
        QCOMPARE(box.textLength(), expected.size());
    }

    void changedOncePerWrite() {
        TranscriptBox box;
        QSignalSpy changes(&box, &TranscriptBox::changed);
        box.setText("a\r\nb");
        box.setText("a\r\nbc");
        box.setText("other");
        QCOMPARE(changes.count(), 3);
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TranscriptBoxTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_transcriptbox.moc"
