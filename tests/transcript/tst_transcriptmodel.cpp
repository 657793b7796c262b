// The transcript model against a plain reference: a QString and a walk over it from the start.
#include <QRandomGenerator>
#include <QtTest>
#include <memory>

#include "transcript/TranscriptModel.h"

namespace tolvik {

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
    std::shared_ptr<QString> text = std::make_shared<QString>();
    Change peekInto(TranscriptModel& model) const {
        const QString peek = *text;
        return model.setText(peek, text);
    }
};

// A socket holding `text`, which the model shows as received from it or as a text from elsewhere.
Buffer shown(TranscriptModel& model, const QString& text, bool received) {
    Buffer socket;
    *socket.text = text;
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
};

void TestTranscriptModel::appendsInPieces_data() {
    QTest::addColumn<QStringList>("writes");
    const QString x(kPiece, u'x');
    // clang-format off
    QTest::newRow("CR LF split")          << QStringList{"ab\r", "\ncd"};
    QTest::newRow("lone CR, then LF")     << QStringList{"a\r", "\n"};
    QTest::newRow("lone CR stays")        << QStringList{"a\r", "b", "\r"};
    QTest::newRow("CR CR LF LF")          << QStringList{"\r", "\r", "\n", "\n"};
    QTest::newRow("LF, then CR LF")       << QStringList{"\n", "\r\n", "\n\r"};
    QTest::newRow("CR alone in a write")  << QStringList{"a", "\r", "", "\n", "\r"};
    QTest::newRow("empty writes")         << QStringList{"", "", "x", ""};
    QTest::newRow("NUL, lone surrogates") << QStringList{chars({'a', 0, 'b'}), chars({0xD800}),
                                                         chars({'\r', 0xDC00}), "\n"};
    QTest::newRow("pair split in writes") << QStringList{chars({'a', 0xD83D}), chars({0xDE00}), "\r\n"};
    QTest::newRow("lines around kPiece")  << QStringList{x, "\n", x + "y", "\r", "\n", x.chopped(1),
                                                         "\r\n", x + x};
    QTest::newRow("pair at piece border") << QStringList{x.chopped(1) + kPair.front(),
                                                         kPair.back() + x + "\n", x.chopped(1) + kPair};
    QTest::newRow("char by char")         << QString("a\r\n\r\rb\n\n\r\r\nc").split(QString());
    // clang-format on
}

void TestTranscriptModel::appendsInPieces() {
    QFETCH(QStringList, writes);
    Buffer socket;
    TranscriptModel model;
    Reference ref;
    for (const QString& write : writes) {
        socket.text->append(write);
        QCOMPARE(socket.peekInto(model), Change::Appended);
        ref.text = *socket.text;
        VERIFY_MODEL(model, ref);
    }
}

void TestTranscriptModel::receivedTextIsNotCopied() {
    Buffer socket;
    socket.text->reserve(1024);
    socket.text->append("one\r");
    TranscriptModel model;
    model.setText(*socket.text);  // the same storage, not yet known as received
    socket.peekInto(model);
    QCOMPARE(model.source(), socket.text);
    // The model holds no QString of the buffer, so the socket appends in place.
    QVERIFY(socket.text->isDetached());
    const QChar* storage = socket.text->constData();
    socket.text->append("\ntwo");
    QCOMPARE(socket.text->constData(), storage);
    // Not yet told: the model still shows what it was given.
    QCOMPARE(model.length(), 4);
    QCOMPARE(model.text(), "one\r");

    QCOMPARE(socket.peekInto(model), Change::Appended);
    QVERIFY(model.text().isSharedWith(*socket.text));
    QCOMPARE(model.lineCount(), 2);
    QCOMPARE(model.lineEnd(0), 3);
    QCOMPARE(model.lineStart(1), 5);

    // An edit leaves the buffer alone, its storage and its characters, read ahead included.
    socket.text->append("\rthree");
    model.replace(0, 3, u"1");
    QVERIFY(model.edited());
    QCOMPARE(*socket.text, "one\r\ntwo\rthree");
    QCOMPARE(socket.text->constData(), storage);
    QVERIFY(socket.text->isDetached());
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
    *socket.text = before;
    if (beforeReceived)
        socket.peekInto(model);
    else
        model.setText(before);
    VERIFY_MODEL(model, Reference{before});

    Change got;
    if (how == "own") {
        got = model.setText(after);
    } else if (how == "unshared") {
        got = model.setText(QStringView(after).toString(), socket.text);
    } else {
        if (how == "new buffer") socket = Buffer{};
        *socket.text = after;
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
    const QChar high = kPair.front();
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
    QTest::newRow("lone high at border")<< x.chopped(1) + high + "y" << QList<Piece>{{0, 0, k}, {0, k, k + 1}};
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
    QTest::newRow("lone high")         << chars({'a', 0xD83D, 'b'}) << qsizetype(2) << qsizetype(2);
    QTest::newRow("low, then high")    << chars({0xDE00, 0xD83D})   << qsizetype(1) << qsizetype(1);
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

void TestTranscriptModel::copyIsExact() {
    const QString text = chars({'a', 0, '\r', '\r', '\n', 0xDC00, '\n', 0xD83D});
    Buffer socket;
    *socket.text = text;
    TranscriptModel model;
    socket.peekInto(model);
    for (qsizetype from = 0; from <= text.size(); ++from)
        for (qsizetype to = from; to <= text.size(); ++to)
            QCOMPARE(model.copy(from, to), text.sliced(from, to - from));
    QCOMPARE(model.copy(-2, 99), text);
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
        QCOMPARE(*socket.text, text);
        // The next arrival shows the received text again, CR LF split at the old end included.
        socket.text->append("\nmore\r");
        const bool extends = !received && socket.text->startsWith(ref.text);
        QCOMPARE(socket.peekInto(model), extends ? Change::Appended : Change::Replaced);
        ref.text = *socket.text;
        VERIFY_MODEL(model, ref);
    }
}

// An insertion may come from the received buffer itself (a view of it, not a copy): the
// characters inserted are those the view showed.
void TestTranscriptModel::insertsFromTheBuffer() {
    const QString text = "ab\r\ncd\nef";
    for (const bool received : {false, true}) {
        TranscriptModel model;
        const Buffer socket = shown(model, text, received);
        Reference ref{text};
        const Edit edits[] = {{1, 4, ""}, {6, 0, ""}, {0, 0, ""}, {2, 5, ""}};
        for (const auto& [at, removed, _] : edits) {
            const QStringView part = QStringView(*socket.text).sliced(at / 2);
            model.replace(at, removed, part);
            ref.text.replace(at, removed, part.toString());
            VERIFY_MODEL(model, ref);
        }
        QCOMPARE(*socket.text, text);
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
    for (const QString& tail : {QString(), "\nz" + kPair.first(1), kPair.last(1) + "\r\n"}) {
        TranscriptModel model;
        Buffer socket;
        socket.text->reserve(text.size() + 64);
        *socket.text += text;
        socket.peekInto(model);
        socket.text->append(tail);
        const QString before(socket.text->constData(), socket.text->size());  // a copy of its own
        const QChar* storage = socket.text->constData();
        Reference ref{text};
        for (const Edit& edit : edits) {
            applyEdit(model, ref, edit);
            QCOMPARE(*socket.text, before);
            QCOMPARE(socket.text->constData(), storage);
            QVERIFY(socket.text->isDetached());
            VERIFY_MODEL(model, ref);
        }
        socket.text->append("\nmore\r");
        QCOMPARE(socket.peekInto(model), Change::Replaced);
        QVERIFY(!model.edited());
        VERIFY_MODEL(model, Reference{*socket.text});
    }
}

// Removing nearly all of a large received text, then typing, then the next arrival.
void TestTranscriptModel::largeRemoval() {
    const qsizetype n = qsizetype(1) << 22;
    Buffer socket;
    *socket.text = lines(3) + QString(n, u'x') + "\r";
    TranscriptModel model;
    socket.peekInto(model);
    socket.text->append("\nahead");  // read ahead after the peek
    Reference ref{socket.text->first(socket.text->size() - 6)};
    const Edit edits[] = {{0, 0, "ab"}, {ref.text.size() + 2, 0, "\n"}, {3, n, "\r"}};
    for (const Edit& edit : edits) {
        model.replace(edit.position, edit.removed, edit.inserted);
        ref.text.replace(edit.position, edit.removed, edit.inserted);
    }
    QVERIFY(model.text() == ref.text);  // QCOMPARE would print megabytes
    VERIFY_MODEL(model, ref, 4099);
    socket.text->append("z");
    QCOMPARE(socket.peekInto(model), Change::Replaced);
    VERIFY_MODEL(model, Reference{*socket.text}, 4099);
}

// More lines than a chunk of the index holds: appends, then edits within and across chunks.
void TestTranscriptModel::manyChunks() {
    Buffer socket;
    TranscriptModel model;
    const QString text = lines(kManyLines);
    for (qsizetype at = 0; at < text.size(); at += 997) {
        socket.text->append(text.mid(at, 997));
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
    QCOMPARE(model.setText(ref.text + lines(5000)), Change::Appended);
    ref.text += lines(5000);
    VERIFY_MODEL(model, ref);
}

void TestTranscriptModel::randomSequence_data() {
    QTest::addColumn<int>("editRun");
    QTest::newRow("mixed") << 1;
    QTest::newRow("long runs of edits") << 60;  // many spans between two arrivals
}

// Arrivals, edits, new connections and texts from elsewhere, mixed at random (fixed seed); with
// a long edit run, each edit is followed by that many more before anything else happens.
void TestTranscriptModel::randomSequence() {
    QFETCH(int, editRun);
    QRandomGenerator rng(20240611);
    int run = 0;
    const QString alphabet = chars({'a', 'b', '\r', '\n', '\r', '\n', 0, 0xD83D, 0xDE00, ' '});
    const auto some = [&](qsizetype n) {
        QString s;
        for (qsizetype i = 0; i < n; ++i) s += alphabet[rng.bounded(int(alphabet.size()))];
        if (rng.bounded(12) == 0) s += QString(kPiece - 2 + rng.bounded(4), u'x') + kPair;
        if (rng.bounded(40) == 0) s += lines(1000 + rng.bounded(3000));
        return s;
    };
    Buffer socket;
    TranscriptModel model;
    Reference ref;
    // Whether the model shows the socket's text, and whether the user edited it since: the next
    // arrival then replaces the edit without comparing.
    bool fromSocket = true, editedSocket = false;
    for (int step = 0; step < 2500; ++step) {
        int op = ref.text.size() > 40000 ? 6 : rng.bounded(10);
        if (run > 0) {
            --run;
            op = 4 + rng.bounded(3);
        } else if (op >= 4 && op < 7) {
            run = editRun - 1;
        }
        if (op < 4) {  // an arrival
            socket.text->append(some(1 + rng.bounded(6)));
            const bool extends = socket.text->startsWith(ref.text) || ref.text.isEmpty();
            const Change want = extends && !editedSocket ? Change::Appended : Change::Replaced;
            QCOMPARE(socket.peekInto(model), want);
            ref.text = *socket.text;
            fromSocket = true;
            editedSocket = false;
        } else if (op < 7) {  // an edit: typing near the end, anywhere, or over a whole range
            const qsizetype n = ref.text.size();
            const qsizetype at =
                op < 5 ? n - rng.bounded(qMin<qsizetype>(n, 8) + 1) : rng.bounded(n + 1);
            const qsizetype removed = op < 6 ? rng.bounded(4) : rng.bounded(n - at + 1);
            const QString inserted = some(rng.bounded(4));
            model.replace(at, removed, inserted);
            ref.text.replace(at, qMin(removed, n - at), inserted);
            if (qMin(removed, n - at) > 0 || !inserted.isEmpty()) {  // else no edit at all
                editedSocket = editedSocket || fromSocket;
                fromSocket = false;
            }
        } else if (op == 7) {  // a new connection
            socket = Buffer{};
            QCOMPARE(socket.peekInto(model),
                     ref.text.isEmpty() ? Change::Appended : Change::Replaced);
            ref.text.clear();
            fromSocket = false;  // an empty peek shares no storage: the model keeps it as its own
            editedSocket = false;
        } else {  // a text from elsewhere: longer, cut, or changed
            QString text = ref.text;
            if (op == 8)
                text += some(3);
            else
                text.truncate(rng.bounded(text.size() + 1));
            if (rng.bounded(3) == 0) text += "#";
            const bool extends = text.startsWith(ref.text) || ref.text.isEmpty();
            QCOMPARE(model.setText(text), extends ? Change::Appended : Change::Replaced);
            ref.text = text;
            fromSocket = editedSocket = false;
        }
        verify(model, ref, step % 32 ? 11 : 1);
        if (QTest::currentTestFailed()) {
            qWarning("after step %d", step);
            return;
        }
    }
}

QTEST_MAIN(TestTranscriptModel)
#include "tst_transcriptmodel.moc"
