// The transcript model against a plain reference: the bytes decoded the slow way into a QString,
// and a walk over it from the start.
#include <QRandomGenerator>
#include <QtTest>
#include <memory>

#include "encoding/Encoding.h"
#include "transcript/TranscriptModel.h"

namespace tolvik {

// Bytes read as text the slow way, one character at a time, as a person checks it: in UTF-8 a
// character is the shortest run of bytes that Qt decodes to one code point (no U+FFFD) and
// encodes back to the same bytes; a byte that starts none stands for itself. In an 8-bit
// encoding, a byte is its table's character. Without `ended`, a UTF-8 sequence cut short at the
// end is left out.
// Whether `run` is one whole character to Qt: one code point that encodes back to the same
// bytes (an invalid run decodes to U+FFFD, which does not). After a letter, since Qt drops a
// byte order mark at the start.
bool oneCharacter(QByteArrayView run) {
    const QString one = QString::fromUtf8("a" + run.toByteArray()).sliced(1);
    return one.toUcs4().size() == 1 && one.toUtf8() == run;
}

// Whether some bytes after `start` would make a character of it (each second byte range of
// UTF-8 has one of these at its ends).
bool couldFinish(QByteArray start) {
    if (start.size() >= 4) return false;
    for (const char next : {'\x80', '\x8F', '\x90', '\x9F', '\xA0', '\xBF'}) {
        const QByteArray longer = start + next;
        if (oneCharacter(longer) || couldFinish(longer)) return true;
    }
    return false;
}

// Bytes read as text the slow way, one character at a time, as a person checks it: in UTF-8 a
// character is the shortest run of bytes that Qt decodes to one code point and encodes back to
// the same bytes; a byte that starts none stands for itself. In an 8-bit encoding, a byte is its
// table's character. Without `ended`, a UTF-8 sequence cut short at the end is left out.
QString slowDecode(QByteArrayView bytes, const Encoding& encoding = utf8(), bool ended = true) {
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar b = uchar(bytes[i]);
        if (b < 0x80) {  // ASCII, every encoding's lower half
            text += QChar(b);
            ++i;
            continue;
        }
        if (!encoding.isUtf8()) {
            const char16_t c = encoding.character(b);
            text += c || !b ? QChar(c) : rawByte(b);
            ++i;
            continue;
        }
        qsizetype length = 0;
        for (qsizetype n = 1; n <= 4 && i + n <= bytes.size() && !length; ++n)
            if (oneCharacter(bytes.sliced(i, n))) length = n;
        if (!length && !ended && bytes.size() - i < 4 && couldFinish(bytes.sliced(i).toByteArray()))
            break;
        if (!length) {
            text += rawByte(b);
            ++i;
            continue;
        }
        text += QString::fromUtf8("a" + bytes.sliced(i, length).toByteArray()).sliced(1);
        i += length;
    }
    return text;
}

using Piece = TranscriptModel::Piece;
using Change = TranscriptModel::Change;
constexpr qsizetype kPiece = TranscriptModel::kPiece;
// More lines than the model keeps in one chunk of its index.
constexpr qsizetype kManyLines = 4096 * 3 + 17;

char* toString(const Piece& piece) {
    return QTest::toString(
        QString("line %1 [%2, %3)").arg(piece.line).arg(piece.start).arg(piece.end));
}

// What the model must show, found the plain way.
struct Reference {
    QString text;

    // Every line as [start, end), the break excluded.
    QList<std::pair<qsizetype, qsizetype>> lines() const {
        QList<std::pair<qsizetype, qsizetype>> lines;
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool crlf = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
            if (crlf || text[i] == u'\r' || text[i] == u'\n') {
                lines.append({start, i});
                i += crlf ? 1 : 0;
                start = i + 1;
            }
        }
        lines.append({start, text.size()});
        return lines;
    }

    QList<Piece> pieces() const {
        QList<Piece> pieces;
        const auto all = lines();
        for (qsizetype line = 0; line < all.size(); ++line) {
            const auto [start, end] = all[line];
            qsizetype from = start;
            for (qsizetype at = start + kPiece; at < end; at += kPiece) {
                const qsizetype cut =
                    text[at - 1].isHighSurrogate() && text[at].isLowSurrogate() ? at + 1 : at;
                if (cut >= end) break;
                pieces.append({line, from, cut});
                from = cut;
            }
            pieces.append({line, from, end});
        }
        return pieces;
    }

    qsizetype caret(qsizetype p) const {
        p = qBound<qsizetype>(0, p, text.size());
        if (p == 0 || p == text.size()) return p;
        const QChar a = text[p - 1], b = text[p];
        return (a == u'\r' && b == u'\n') || (a.isHighSurrogate() && b.isLowSurrogate()) ? p + 1
                                                                                         : p;
    }
};

}  // namespace tolvik

using namespace tolvik;

struct Edit {
    qsizetype position;
    qsizetype removed;
    QString inserted;
};
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(tolvik::TranscriptModel::Piece)
Q_DECLARE_METATYPE(tolvik::TranscriptModel::Change)

namespace {

QString chars(std::initializer_list<char16_t> list) {
    return QString(reinterpret_cast<const QChar*>(std::data(list)), qsizetype(list.size()));
}

const QString kPair = chars({0xD83D, 0xDE00});

// Compares everything the model tells with the reference: lines, pieces walked both ways, and
// lineAt, pieceAt and caretPosition at every `stride`-th position and at the end.
void verify(const TranscriptModel& model, const Reference& ref, qsizetype stride = 1) {
    QCOMPARE(model.text(), ref.text);
    QCOMPARE(model.length(), ref.text.size());
    QCOMPARE(model.copy(0, model.length()), ref.text);

    const auto lines = ref.lines();
    QList<std::pair<qsizetype, qsizetype>> got;
    for (qsizetype i = 0; i < model.lineCount(); ++i)
        got.append({model.lineStart(i), model.lineEnd(i)});
    QCOMPARE(got, lines);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QCOMPARE(model.lineAt(lines[i].second), i);
        QCOMPARE(model.lineAt(lines[i + 1].first), i + 1);
        QCOMPARE(model.copy(lines[i].second, lines[i + 1].first),
                 ref.text.sliced(lines[i].second, lines[i + 1].first - lines[i].second));
    }

    const auto pieces = ref.pieces();
    QList<Piece> forward{model.pieceAt(0)}, backward{model.pieceAt(model.length())};
    for (Piece p = forward.back(); model.nextPiece(p);) forward.append(p);
    for (Piece p = backward.back(); model.previousPiece(p);) backward.prepend(p);
    QCOMPARE(forward, pieces);
    QCOMPARE(backward, pieces);

    QList<qsizetype> lineAt, wantLineAt, caret, wantCaret;
    QList<Piece> pieceAt, wantPieceAt;
    qsizetype line = 0, piece = 0;
    for (qsizetype p = 0; p <= ref.text.size(); ++p) {
        while (line + 1 < lines.size() && lines[line + 1].first <= p) ++line;
        while (piece + 1 < pieces.size() && pieces[piece + 1].start <= p) ++piece;
        if (p % stride && p != ref.text.size()) continue;
        lineAt << model.lineAt(p);
        wantLineAt << line;
        pieceAt << model.pieceAt(p);
        wantPieceAt << pieces[piece];
        caret << model.caretPosition(p);
        wantCaret << ref.caret(p);
    }
    QCOMPARE(lineAt, wantLineAt);
    QCOMPARE(pieceAt, wantPieceAt);
    QCOMPARE(caret, wantCaret);
}

// Stops the test at the first step where the model and the reference part.
#define VERIFY_MODEL(...)                       \
    do {                                        \
        verify(__VA_ARGS__);                    \
        if (QTest::currentTestFailed()) return; \
    } while (false)

// A socket's received buffer: appended to in place, peeked at as the socket control does.
struct Buffer {
    std::shared_ptr<QByteArray> bytes = std::make_shared<QByteArray>();
    Change peekInto(TranscriptModel& model, bool ended = false) const {
        return model.setBytes(bytes, bytes->size(), ended);
    }
    QString text(const Encoding& encoding = utf8()) const { return slowDecode(*bytes, encoding); }
};

// A socket holding `text`, which the model shows as received from it or as a text from elsewhere.
Buffer shown(TranscriptModel& model, const QString& text, bool received) {
    Buffer socket;
    *socket.bytes = text.toUtf8();
    if (received)
        socket.peekInto(model);
    else
        model.setText(text);
    return socket;
}

// The edit done to the model and, the plain way, to the reference (out of range clamped).
void applyEdit(TranscriptModel& model, Reference& ref, const Edit& edit) {
    model.replace(edit.position, edit.removed, edit.inserted);
    const qsizetype at = qBound<qsizetype>(0, edit.position, ref.text.size());
    ref.text.replace(at, qBound<qsizetype>(0, edit.removed, ref.text.size() - at), edit.inserted);
}

QString lines(qsizetype count) {
    static const QString breaks[] = {"\n", "\r\n", "\r"};
    QString text;
    for (qsizetype i = 0; i < count; ++i) text += QString::number(i % 100) + breaks[i % 3];
    return text;
}

}  // namespace

class TestTranscriptModel : public QObject {
    Q_OBJECT

private slots:
    void appendsInPieces_data();
    void appendsInPieces();
    void receivedTextIsNotCopied();
    void textFromElsewhere_data();
    void textFromElsewhere();
    void pieces_data();
    void pieces();
    void lineAt_data();
    void lineAt();
    void caretPosition_data();
    void caretPosition();
    void copyIsExact();
    void edits_data();
    void edits();
    void insertsFromTheBuffer();
    void bufferUntouched_data();
    void bufferUntouched();
    void largeRemoval();
    void manyChunks();
    void randomSequence_data();
    void randomSequence();
    void encodingKeepsPositionsAtTheirBytes_data();
    void encodingKeepsPositionsAtTheirBytes();
    void endedThenWaitingAgain();
};

void TestTranscriptModel::appendsInPieces_data() {
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("encoding");
    const QByteArray x(kPiece, 'x');
    const QByteArray pair = kPair.toUtf8();  // F0 9F 98 80
    const QList<std::pair<const char*, QList<QByteArray>>> rows{
        {"CR LF split", {"ab\r", "\ncd"}},
        {"lone CR, then LF", {"a\r", "\n"}},
        {"lone CR stays", {"a\r", "b", "\r"}},
        {"CR CR LF LF", {"\r", "\r", "\n", "\n"}},
        {"LF, then CR LF", {"\n", "\r\n", "\n\r"}},
        {"CR alone in a write", {"a", "\r", "", "\n", "\r"}},
        {"empty writes", {"", "", "x", ""}},
        {"NUL, invalid bytes", {QByteArray("a\0b", 3), "\xFF", "\r\xE9", "\n\xEF\xBB\xBF"}},
        {"pair split in writes", {"a\xF0", "\x9F", "\x98", "\x80\r\n"}},
        {"cut short, then not", {"a\xE2\x82", "b\xC3", "\xA9\xF0\x9F", "\n"}},
        {"lines around kPiece", {x, "\n", x + "y", "\r", "\n", x.chopped(1), "\r\n", x + x}},
        {"pair at piece border",
         {x.chopped(1) + pair.first(2), pair.sliced(2) + x + "\n", x.chopped(1) + pair}},
        {"char by char", QByteArray("a\r\n\r\rb\n\n\r\r\nc\xC3\xA9\x80").split('\0')},
        // The record is indexed 64 KiB at a time: a character across that border, in one write.
        {"character across 64 KiB",
         {QByteArray(65535, 'x') + "\xC3\xA9\r\n" + QByteArray(65534, 'y') + "\xF0\x9F\x98\x80"}},
    };
    for (const Encoding* encoding : encodings())
        for (const auto& [name, writes] : rows)
            QTest::addRow("%s, %s", name, qPrintable(encoding->id())) << writes << encoding->id();
}

void TestTranscriptModel::appendsInPieces() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QString, encoding);
    const Encoding& reading = *encodingById(encoding);
    Buffer socket;
    TranscriptModel model;
    model.setEncoding(reading);
    for (const QByteArray& write : writes) {
        socket.bytes->append(write);
        QCOMPARE(socket.peekInto(model), Change::Appended);
        VERIFY_MODEL(model, Reference{slowDecode(*socket.bytes, reading, false)});
    }
    // The connection ends: a sequence cut short shows byte by byte.
    QCOMPARE(socket.peekInto(model, true), Change::Appended);
    VERIFY_MODEL(model, Reference{slowDecode(*socket.bytes, reading)});
}

void TestTranscriptModel::receivedTextIsNotCopied() {
    Buffer socket;
    socket.bytes->reserve(1024);
    socket.bytes->append("one\r");
    TranscriptModel model;
    socket.peekInto(model);
    QCOMPARE(model.record().bytes(), socket.bytes);
    // The model holds no QByteArray of the buffer, so the socket appends in place.
    QVERIFY(socket.bytes->isDetached());
    const char* storage = socket.bytes->constData();
    socket.bytes->append("\ntwo");
    QCOMPARE(socket.bytes->constData(), storage);
    // Not yet told: the model still shows what it was given.
    QCOMPARE(model.length(), 4);
    QCOMPARE(model.text(), "one\r");

    QCOMPARE(socket.peekInto(model), Change::Appended);
    QCOMPARE(model.lineCount(), 2);
    QCOMPARE(model.lineEnd(0), 3);
    QCOMPARE(model.lineStart(1), 5);

    // An edit leaves the buffer alone, its storage and its bytes, read ahead included.
    socket.bytes->append("\rthree");
    model.replace(0, 3, u"1");
    QVERIFY(model.edited());
    QCOMPARE(*socket.bytes, "one\r\ntwo\rthree");
    QCOMPARE(socket.bytes->constData(), storage);
    QVERIFY(socket.bytes->isDetached());
    VERIFY_MODEL(model, Reference{"1\r\ntwo"});
}

void TestTranscriptModel::textFromElsewhere_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("beforeReceived");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("how");  // "own", "same buffer", "new buffer", "unshared"
    QTest::addColumn<Change>("change");
    // clang-format off
    QTest::newRow("extends")             << "ab\r"  << false << "ab\r\nc" << "own"         << Change::Appended;
    QTest::newRow("same text")           << "abc"   << false << "abc"     << "own"         << Change::Appended;
    QTest::newRow("differs at the end")  << "abc"   << false << "abd"     << "own"         << Change::Replaced;
    QTest::newRow("shorter")             << "a\nb"  << false << "a\n"     << "own"         << Change::Replaced;
    QTest::newRow("emptied")             << "abc"   << false << ""        << "own"         << Change::Replaced;
    QTest::newRow("from empty")          << ""      << false << "a\nb"    << "own"         << Change::Appended;
    QTest::newRow("received, own after") << "a\r"   << true  << "a\r\n"   << "own"         << Change::Appended;
    QTest::newRow("received, other own") << "a\r"   << true  << "b\r\n"   << "own"         << Change::Replaced;
    QTest::newRow("new connection")      << "a\nb"  << true  << "x"       << "new buffer"  << Change::Replaced;
    QTest::newRow("new, starting alike") << "a\r"   << true  << "a\r\nz"  << "new buffer"  << Change::Appended;
    QTest::newRow("new, longer")         << "a\r"   << true  << "b\r\nzz" << "new buffer"  << Change::Replaced;
    QTest::newRow("new, empty")          << "a\r"   << true  << ""        << "new buffer"  << Change::Replaced;
    QTest::newRow("own, then received")  << "hi\r"  << false << "hi\r\n"  << "new buffer"  << Change::Appended;
    QTest::newRow("source, not shared")  << "a\r"   << true  << "a\r\n"   << "unshared"    << Change::Appended;
    QTest::newRow("same buffer grows")   << "a\r"   << true  << "a\r\n\r" << "same buffer" << Change::Appended;
    // clang-format on
}

void TestTranscriptModel::textFromElsewhere() {
    QFETCH(QString, before);
    QFETCH(bool, beforeReceived);
    QFETCH(QString, after);
    QFETCH(QString, how);
    QFETCH(Change, change);
    TranscriptModel model;
    Buffer socket;
    *socket.bytes = before.toUtf8();
    if (beforeReceived)
        socket.peekInto(model);
    else
        model.setText(before);
    VERIFY_MODEL(model, Reference{before});

    Change got;
    if (how == "own") {
        got = model.setText(after);
    } else if (how == "unshared") {  // the same bytes, in a buffer of their own
        got = model.setBytes(std::make_shared<QByteArray>(after.toUtf8()), after.toUtf8().size(),
                             false);
    } else {
        if (how == "new buffer") socket = Buffer{};
        *socket.bytes = after.toUtf8();
        got = socket.peekInto(model);
    }
    QCOMPARE(got, change);
    VERIFY_MODEL(model, Reference{after});
}

void TestTranscriptModel::pieces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Piece>>("pieces");
    const qsizetype k = kPiece;
    const QString x(k, u'x');
    const QChar raw = rawByte(0xF0);
    // clang-format off
    QTest::newRow("empty text")         << QString() << QList<Piece>{{0, 0, 0}};
    QTest::newRow("empty lines")        << "\r\n\n\r" << QList<Piece>{{0, 0, 0}, {1, 2, 2}, {2, 3, 3}, {3, 4, 4}};
    QTest::newRow("kPiece - 1")         << x.chopped(1) << QList<Piece>{{0, 0, k - 1}};
    QTest::newRow("kPiece")             << x << QList<Piece>{{0, 0, k}};
    QTest::newRow("kPiece + 1")         << x + "y" << QList<Piece>{{0, 0, k}, {0, k, k + 1}};
    QTest::newRow("2 kPiece, then LF")  << x + x + "\n" << QList<Piece>{{0, 0, k}, {0, k, 2 * k}, {1, 2 * k + 1, 2 * k + 1}};
    QTest::newRow("pair over border")   << x.chopped(1) + kPair + x << QList<Piece>{{0, 0, k + 1}, {0, k + 1, 2 * k}, {0, 2 * k, 2 * k + 1}};
    QTest::newRow("pair ends the line") << x.chopped(1) + kPair << QList<Piece>{{0, 0, k + 1}};
    QTest::newRow("pair ends, then CR") << x.chopped(1) + kPair + "\r" << QList<Piece>{{0, 0, k + 1}, {1, k + 2, k + 2}};
    QTest::newRow("pair at the border") << x + kPair << QList<Piece>{{0, 0, k}, {0, k, k + 2}};
    QTest::newRow("raw byte at border") << x.chopped(1) + raw + "y" << QList<Piece>{{0, 0, k}, {0, k, k + 1}};
    QTest::newRow("second line long")   << "a\r\n" + x + "y" << QList<Piece>{{0, 0, 1}, {1, 3, 3 + k}, {1, 3 + k, 4 + k}};
    // clang-format on
}

void TestTranscriptModel::pieces() {
    QFETCH(QString, text);
    QFETCH(QList<Piece>, pieces);
    QCOMPARE(Reference{text}.pieces(), pieces);  // the reference itself against known cuts
    TranscriptModel model;
    model.setText(text);
    VERIFY_MODEL(model, Reference{text});
    for (const Piece& piece : pieces) {
        QCOMPARE(model.pieceAt(piece.start), piece);
        if (piece.end > piece.start) QCOMPARE(model.pieceAt(piece.end - 1), piece);
    }
}

void TestTranscriptModel::lineAt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qsizetype>>("lines");  // lineAt(0) ... lineAt(length)
    // clang-format off
    QTest::newRow("empty")          << ""           << QList<qsizetype>{0};
    QTest::newRow("one line")       << "ab"         << QList<qsizetype>{0, 0, 0};
    QTest::newRow("LF")             << "\n"         << QList<qsizetype>{0, 1};
    QTest::newRow("inside CR LF")   << "a\r\nb"     << QList<qsizetype>{0, 0, 0, 1, 1};
    QTest::newRow("CR, CR LF, LF")  << "\r\r\n\n"   << QList<qsizetype>{0, 1, 1, 2, 3};
    QTest::newRow("LF CR")          << "\n\r"       << QList<qsizetype>{0, 1, 2};
    // clang-format on
}

void TestTranscriptModel::lineAt() {
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, lines);
    TranscriptModel model;
    model.setText(text);
    QList<qsizetype> got;
    for (qsizetype p = 0; p <= text.size(); ++p) got << model.lineAt(p);
    QCOMPARE(got, lines);
    QCOMPARE(model.lineAt(-3), 0);
    QCOMPARE(model.lineAt(text.size() + 3), lines.back());
}

void TestTranscriptModel::caretPosition_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("caret");
    // clang-format off
    QTest::newRow("before CR")         << "a\r\nb"       << qsizetype(1) << qsizetype(1);
    QTest::newRow("inside CR LF")      << "a\r\nb"       << qsizetype(2) << qsizetype(3);
    QTest::newRow("after CR LF")       << "a\r\nb"       << qsizetype(3) << qsizetype(3);
    QTest::newRow("CR CR")             << "\r\r\n"       << qsizetype(1) << qsizetype(1);
    QTest::newRow("CR CR LF")          << "\r\r\n"       << qsizetype(2) << qsizetype(3);
    QTest::newRow("LF CR")             << "\n\r"         << qsizetype(1) << qsizetype(1);
    QTest::newRow("inside a pair")     << "a" + kPair    << qsizetype(2) << qsizetype(3);
    QTest::newRow("before a pair")     << "a" + kPair    << qsizetype(1) << qsizetype(1);
    QTest::newRow("after a raw byte")  << chars({'a', 0xDCF0, 'b'}) << qsizetype(2) << qsizetype(2);
    QTest::newRow("between raw bytes") << chars({0xDC80, 0xDCC3})   << qsizetype(1) << qsizetype(1);
    QTest::newRow("NUL")               << chars({0, 0})  << qsizetype(1) << qsizetype(1);
    QTest::newRow("before the start")  << "ab"           << qsizetype(-4) << qsizetype(0);
    QTest::newRow("past the end")      << "ab"           << qsizetype(9) << qsizetype(2);
    QTest::newRow("at the end")        << "a\r"          << qsizetype(2) << qsizetype(2);
    // clang-format on
}

void TestTranscriptModel::caretPosition() {
    QFETCH(QString, text);
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, caret);
    TranscriptModel model;
    model.setText(text);
    QCOMPARE(model.caretPosition(position), caret);
}

// Copies and parts of every range, in UTF-8 (with a pair, invalid bytes and a cut-short end)
// and in an 8-bit encoding; a snapshot of a range holds exactly its bytes.
void TestTranscriptModel::copyIsExact() {
    Buffer socket;
    *socket.bytes = QByteArray("a\0\r\r\n\xE9\n\xF0\x9F\x98\x80\xC3\xA9\xF0", 14);
    for (const char* id : {"utf-8", "windows-1252"}) {
        const Encoding& reading = *encodingById(id);
        TranscriptModel model;
        model.setEncoding(reading);
        socket.peekInto(model, true);
        const QString text = slowDecode(*socket.bytes, reading);
        QCOMPARE(model.text(), text);
        QString scratch;
        for (qsizetype from = 0; from <= text.size(); ++from) {
            for (qsizetype to = from; to <= text.size(); ++to) {
                QCOMPARE(model.copy(from, to), text.sliced(from, to - from));
                QCOMPARE(model.part(from, to, scratch), text.sliced(from, to - from));
            }
        }
        QCOMPARE(model.copy(-2, 99), text);
        // The bytes under a range from one character boundary to another.
        const qsizetype from = model.caretPosition(2), to = model.caretPosition(text.size() - 2);
        const TextSnapshot part = model.snapshot(from, to);
        QCOMPARE(part.stretches().size(), size_t(1));
        const QByteArray bytes = part.received()
                                     .sliced(part.stretches()[0].from, part.stretches()[0].length)
                                     .toByteArray();
        QCOMPARE(slowDecode(bytes, reading), text.sliced(from, to - from));
    }
}

void TestTranscriptModel::edits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Edit>>("edits");
    const QString x(kPiece, u'x');
    // clang-format off
    QTest::newRow("insert at the start")   << "ab\ncd"      << QList<Edit>{{0, 0, "x\r"}};
    QTest::newRow("insert in the middle")  << "ab\ncd"      << QList<Edit>{{1, 0, "\n"}, {4, 0, "\r\n"}};
    QTest::newRow("type at the end")       << "ab\r"        << QList<Edit>{{3, 0, "\n"}, {4, 0, "c"}, {5, 0, "\r"}, {6, 0, "\n"}};
    QTest::newRow("into an empty text")    << ""            << QList<Edit>{{0, 0, "\r"}, {0, 0, "\n"}, {1, 0, "\n"}};
    QTest::newRow("split a CR LF")         << "a\r\nb"      << QList<Edit>{{2, 0, "x"}};
    QTest::newRow("join into a CR LF")     << "a\rx\nb"     << QList<Edit>{{2, 1, ""}};
    QTest::newRow("LF after a CR")         << "a\rb"        << QList<Edit>{{2, 0, "\nz"}};
    QTest::newRow("CR before an LF")       << "ab\ncd"      << QList<Edit>{{2, 0, "x\r"}};
    QTest::newRow("remove CR of a pair")   << "a\r\nb"      << QList<Edit>{{1, 1, ""}};
    QTest::newRow("remove LF of a pair")   << "a\r\nb"      << QList<Edit>{{2, 1, ""}};
    QTest::newRow("remove a break")        << "a\nb\nc"     << QList<Edit>{{1, 1, ""}, {2, 1, ""}};
    QTest::newRow("remove whole lines")    << "l1\r\nl2\nl3\rl4" << QList<Edit>{{4, 6, ""}};
    QTest::newRow("remove everything")     << "a\r\nb\rc"   << QList<Edit>{{0, 6, ""}};
    QTest::newRow("replace across breaks") << "a\r\nb\nc"   << QList<Edit>{{2, 3, "\r\r"}, {0, 2, "\n"}};
    QTest::newRow("replace half a pair")   << "a" + kPair + "b" << QList<Edit>{{2, 1, chars({0xDE01})}, {1, 1, "c"}};
    QTest::newRow("NUL")                   << "ab"          << QList<Edit>{{1, 0, chars({0})}, {0, 1, chars({0, '\r'})}};
    QTest::newRow("out of range")          << "ab\r"        << QList<Edit>{{100, 5, "\n"}, {-3, 1, "z"}};
    QTest::newRow("pair at a piece border")<< x + x         << QList<Edit>{{kPiece - 1, 0, kPair}, {kPiece, 2, ""}};
    QTest::newRow("break in a long line")  << x + x + x     << QList<Edit>{{kPiece + 5, 0, "\r\n"}, {kPiece + 6, 1, "\r"}};
    // clang-format on
}

void TestTranscriptModel::edits() {
    QFETCH(QString, text);
    QFETCH(QList<Edit>, edits);
    for (const bool received : {false, true}) {
        TranscriptModel model;
        const Buffer socket = shown(model, text, received);
        Reference ref{text};
        for (const Edit& edit : edits) {
            applyEdit(model, ref, edit);
            VERIFY_MODEL(model, ref);
        }
        QCOMPARE(*socket.bytes, text.toUtf8());
        // The next arrival shows the received text again, CR LF split at the old end included.
        socket.bytes->append("\nmore\r");
        const bool edited = !edits.isEmpty();
        QCOMPARE(socket.peekInto(model), edited ? Change::Replaced : Change::Appended);
        ref.text = socket.text();
        VERIFY_MODEL(model, ref);
    }
}

// An insertion may come from the model's own text (a view of what the user typed, not a copy):
// the characters inserted are those the view showed.
void TestTranscriptModel::insertsFromTheBuffer() {
    const QString text = "ab\r\ncd\nef";
    for (const bool received : {false, true}) {
        TranscriptModel model;
        const Buffer socket = shown(model, text, received);
        Reference ref{text};
        const Edit edits[] = {{1, 4, ""}, {6, 0, ""}, {0, 0, ""}, {2, 5, ""}};
        for (const auto& [at, removed, _] : edits) {
            QString scratch;
            const QStringView part = model.part(at / 2, model.length(), scratch);
            const QString inserted = part.toString();
            model.replace(at, removed, part);
            ref.text.replace(at, removed, inserted);
            VERIFY_MODEL(model, ref);
        }
        QCOMPARE(*socket.bytes, text.toUtf8());
    }
}

void TestTranscriptModel::bufferUntouched_data() { edits_data(); }

// Each row of the edit table over a received text, with nothing or with characters after the
// text shown that the socket read ahead (a CR LF and a pair cut by the text's end among them):
// after each edit the buffer is the same storage holding the same characters, and the next
// arrival shows the received text again.
void TestTranscriptModel::bufferUntouched() {
    QFETCH(QString, text);
    QFETCH(QList<Edit>, edits);
    for (const QByteArray& tail :
         {QByteArray(), QByteArray("\nz\xF0\x9F"), QByteArray("\x98\x80\r\n")}) {
        TranscriptModel model;
        Buffer socket;
        socket.bytes->reserve(text.size() * 4 + 64);
        *socket.bytes += text.toUtf8();
        socket.peekInto(model);
        socket.bytes->append(tail);
        const QByteArray before(socket.bytes->constData(), socket.bytes->size());  // its own copy
        const char* storage = socket.bytes->constData();
        Reference ref{text};
        for (const Edit& edit : edits) {
            applyEdit(model, ref, edit);
            QCOMPARE(*socket.bytes, before);
            QCOMPARE(socket.bytes->constData(), storage);
            QVERIFY(socket.bytes->isDetached());
            VERIFY_MODEL(model, ref);
        }
        socket.bytes->append("\nmore\r");
        QCOMPARE(socket.peekInto(model), edits.isEmpty() ? Change::Appended : Change::Replaced);
        QVERIFY(!model.edited());
        VERIFY_MODEL(model, Reference{slowDecode(*socket.bytes, utf8(), false)});
    }
}

// Removing nearly all of a large received text, then typing, then the next arrival.
void TestTranscriptModel::largeRemoval() {
    const qsizetype n = qsizetype(1) << 22;
    Buffer socket;
    *socket.bytes = (lines(3) + QString(n, u'x') + "\r").toLatin1();
    TranscriptModel model;
    socket.peekInto(model);
    socket.bytes->append("\nahead");  // read ahead after the peek
    Reference ref{QString::fromLatin1(socket.bytes->first(socket.bytes->size() - 6))};
    const Edit edits[] = {{0, 0, "ab"}, {ref.text.size() + 2, 0, "\n"}, {3, n, "\r"}};
    for (const Edit& edit : edits) {
        model.replace(edit.position, edit.removed, edit.inserted);
        ref.text.replace(edit.position, edit.removed, edit.inserted);
    }
    QVERIFY(model.text() == ref.text);  // QCOMPARE would print megabytes
    VERIFY_MODEL(model, ref, 4099);
    socket.bytes->append("z");
    QCOMPARE(socket.peekInto(model), Change::Replaced);
    VERIFY_MODEL(model, Reference{QString::fromLatin1(*socket.bytes)}, 4099);
}

// More lines than a chunk of the index holds: appends, then edits within and across chunks.
void TestTranscriptModel::manyChunks() {
    Buffer socket;
    TranscriptModel model;
    const QString text = lines(kManyLines);
    for (qsizetype at = 0; at < text.size(); at += 997) {
        socket.bytes->append(text.mid(at, 997).toLatin1());
        QCOMPARE(socket.peekInto(model), Change::Appended);
    }
    Reference ref{text};
    VERIFY_MODEL(model, ref);

    const auto edit = [&](qsizetype position, qsizetype removed, const QString& inserted) {
        model.replace(position, removed, inserted);
        ref.text.replace(position, removed, inserted);
    };
    const qsizetype boundary = model.lineStart(4096 + 1);
    edit(boundary - 1, 0, "x");                   // between the break and the chunk's first line
    edit(boundary - 2, 2, "\r");                  // the break ending the chunk's last line
    edit(model.lineStart(2000), 0, lines(5000));  // more lines than a chunk, inside one
    VERIFY_MODEL(model, ref);
    edit(model.lineStart(100), model.lineStart(9000) - model.lineStart(100), "");
    VERIFY_MODEL(model, ref);
    // Enter typed again and again in one place, then the lines removed one by one.
    const qsizetype at = model.lineStart(3000) + 1;
    for (int i = 0; i < 5000; ++i) edit(at, 0, "\n");
    VERIFY_MODEL(model, ref, 5);
    for (int i = 0; i < 4000; ++i) edit(at + 7 * i % 900, 1, "");
    VERIFY_MODEL(model, ref, 5);
    QCOMPARE(model.setText(ref.text + lines(5000)), Change::Replaced);  // over the edits
    ref.text += lines(5000);
    VERIFY_MODEL(model, ref);
}

void TestTranscriptModel::randomSequence_data() {
    QTest::addColumn<int>("editRun");
    QTest::newRow("mixed") << 1;
    QTest::newRow("long runs of edits") << 60;  // many spans between two arrivals
}

// What setText() holds for a text from elsewhere: its UTF-8, a raw-byte stand-in as its byte,
// half of a pair as U+FFFD.
QByteArray asWritten(QStringView text) {
    QByteArray bytes;
    while (!text.isEmpty()) {
        const qsizetype stop = utf8().encode(text, bytes);
        if (stop < 0) break;
        bytes.append("\xEF\xBF\xBD");
        text = text.sliced(stop + 1);
    }
    return bytes;
}

// Arrivals of random bytes (valid and invalid UTF-8), edits, new connections, texts from
// elsewhere and changes of encoding, mixed at random (fixed seed); with a long edit run, each
// edit is followed by that many more before anything else happens.
void TestTranscriptModel::randomSequence() {
    QFETCH(int, editRun);
    QRandomGenerator rng(20240611);
    int run = 0;
    const QByteArray alphabet("ab\r\n\r\n\0\xF0\x9F\x98\x80\xE9\xC3\xA9 \xFF", 17);
    const auto someBytes = [&](qsizetype n) {
        QByteArray s;
        for (qsizetype i = 0; i < n; ++i) s += alphabet[rng.bounded(int(alphabet.size()))];
        if (rng.bounded(12) == 0)
            s += QByteArray(kPiece - 2 + rng.bounded(4), 'x') + "\xF0\x9F\x98\x80";
        if (rng.bounded(40) == 0) s += lines(1000 + rng.bounded(3000)).toLatin1();
        return s;
    };
    const QString typed = chars({'a', 'b', '\r', '\n', '\r', '\n', 0, 0xD83D, 0xDE00, ' ', 0xE9});
    const auto someText = [&](qsizetype n) {
        QString s;
        for (qsizetype i = 0; i < n; ++i) s += typed[rng.bounded(int(typed.size()))];
        return s;
    };
    Buffer socket;
    TranscriptModel model;
    Reference ref;
    // The bytes the model holds, whether they are whole, and whether the user edited since.
    QByteArray held;
    bool heldEnded = true, edited = false;
    const Encoding* reading = &utf8();
    const auto show = [&](const QByteArray& bytes, bool ended) {
        ref.text = slowDecode(bytes, *reading, ended);
        held = bytes;
        heldEnded = ended;
        edited = false;
    };
    // Appended when the bytes extend those held, unedited, and the text shown still starts it.
    const auto wants = [&](const QByteArray& bytes, bool ended) {
        const QString text = slowDecode(bytes, *reading, ended);
        const bool extends = bytes.size() >= held.size() && bytes.first(held.size()) == held &&
                             !edited && text.size() >= ref.text.size() &&
                             QStringView(text).first(ref.text.size()) == ref.text;
        return extends ? Change::Appended : Change::Replaced;
    };
    for (int step = 0; step < 2500; ++step) {
        int op = ref.text.size() > 40000 ? 6 : rng.bounded(11);
        if (run > 0) {
            --run;
            op = 4 + rng.bounded(3);
        } else if (op >= 4 && op < 7) {
            run = editRun - 1;
        }
        if (op < 4) {  // an arrival
            socket.bytes->append(someBytes(1 + rng.bounded(6)));
            const Change want = wants(*socket.bytes, false);
            QCOMPARE(socket.peekInto(model), want);
            show(*socket.bytes, false);
        } else if (op < 7) {  // an edit: typing near the end, anywhere, or over a whole range
            const qsizetype n = ref.text.size();
            const qsizetype at =
                op < 5 ? n - rng.bounded(qMin<qsizetype>(n, 8) + 1) : rng.bounded(n + 1);
            const qsizetype removed = op < 6 ? rng.bounded(4) : rng.bounded(n - at + 1);
            const QString inserted = someText(rng.bounded(4));
            model.replace(at, removed, inserted);
            ref.text.replace(at, qMin(removed, n - at), inserted);
            if (qMin(removed, n - at) > 0 || !inserted.isEmpty()) edited = true;
        } else if (op == 7) {  // a new connection
            socket = Buffer{};
            QCOMPARE(socket.peekInto(model), wants({}, false));
            show({}, false);
        } else if (op < 10) {  // a text from elsewhere: longer, cut, or changed
            QString text = ref.text;
            if (op == 8)
                text += someText(3);
            else
                text.truncate(rng.bounded(text.size() + 1));
            if (rng.bounded(3) == 0) text += "#";
            const QByteArray bytes = asWritten(text);
            QCOMPARE(model.setText(text), wants(bytes, true));
            show(bytes, true);
        } else {  // another encoding: the same bytes read anew, edits and all
            reading = encodings()[rng.bounded(int(encodings().size()))];
            qsizetype caret = rng.bounded(ref.text.size() + 1);
            QCOMPARE(model.setEncoding(*reading, {&caret}), Change::Replaced);
            QVERIFY(caret >= 0 && caret <= model.length());
            QCOMPARE(model.caretPosition(caret), caret);
            if (!edited)
                show(held, heldEnded);
            else
                ref.text = model.text();  // the edits over the bytes: checked for lines below
        }
        verify(model, ref, step % 32 ? 11 : 1);
        if (QTest::currentTestFailed()) {
            qWarning("after step %d", step);
            return;
        }
    }
}

// A new choice of encoding keeps each position at its bytes: a place inside what is now
// one character goes to where that character starts, never past it.
void TestTranscriptModel::encodingKeepsPositionsAtTheirBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("from");
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("moved");
    // clang-format off
        QTest::newRow("inside a pair, from CP437") << QByteArray("\xF0\x9F\x98\x80") << "cp437" << qsizetype(1) << qsizetype(0);
        QTest::newRow("after the pair")            << QByteArray("\xF0\x9F\x98\x80") << "cp437" << qsizetype(4) << qsizetype(2);
        QTest::newRow("inside é, from Latin-1")    << QByteArray("a\xC3\xA9z")       << "latin-1" << qsizetype(2) << qsizetype(1);
        QTest::newRow("after é")                   << QByteArray("a\xC3\xA9z")       << "latin-1" << qsizetype(3) << qsizetype(2);
        QTest::newRow("a raw byte stays one")      << QByteArray("a\xE9z")           << "latin-1" << qsizetype(2) << qsizetype(2);
    // clang-format on
}
void TestTranscriptModel::encodingKeepsPositionsAtTheirBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, from);
    QFETCH(qsizetype, position);
    TranscriptModel model;
    model.setEncoding(*encodingById(from));
    model.setBytes(std::make_shared<QByteArray>(bytes), bytes.size(), true);
    qsizetype p = position;
    model.setEncoding(utf8(), {&p});
    QTEST(p, "moved");
    model.setEncoding(*encodingById(from), {&p});  // and back to the character's first byte
    QCOMPARE(p, model.record().unitOf(model.record().byteOf(p)));
}

// A record that ended inside a character showed its last bytes one by one; the same bytes
// from a connection still open wait again, and then read as the character.
void TestTranscriptModel::endedThenWaitingAgain() {
    TranscriptModel model;
    model.setBytes(std::make_shared<QByteArray>("\xF0\xF0"), 2, true);
    QCOMPARE(model.text(), QString(rawByte(0xF0)) + rawByte(0xF0));
    auto second = std::make_shared<QByteArray>("\xF0\xF0");
    QCOMPARE(model.setBytes(second, 2, false), Change::Replaced);
    QCOMPARE(model.text(), QString(rawByte(0xF0)));
    second->append("\x9F\x98\x80");
    QCOMPARE(model.setBytes(second, 5, false), Change::Appended);
    QCOMPARE(model.text(), QString(rawByte(0xF0)) + kPair);
}

QTEST_MAIN(TestTranscriptModel)
#include "tst_transcriptmodel.moc"
