// The transcript's search against a plain one: QString::indexOf and lastIndexOf over the whole
// text, wrapping by hand.
#include <QRandomGenerator>
#include <QtTest>

#include "encoding/Encoding.h"
#include "transcript/TextSearch.h"

using namespace tolvik;

namespace {

// Checks TextSearch against a plain reference that compares the needle at every start with QString
// and wraps by hand. `reference` lists every match (skipping any whose start or end falls between
// the halves of a surrogate pair), and `search` runs TextSearch one slice at a time until it
// stops. Both give a `Found`: the match start, or -1, and whether the search wrapped. The cases
// are fixed table rows, random texts edited in place, and random received bytes decoded in each
// encoding. Each case is run with several slice sizes, so matches that span slices are checked
// too.
struct Found {
    qsizetype at = -1;
    bool wrapped = false;
    bool operator==(const Found&) const = default;
};

// QCOMPARE prints a mismatched Found through this: a match at 3 after wrapping shows as "3
// wrapped", and no match shows as "-1".
char* toString(const Found& f) {
    return QTest::toString(QString("%1%2").arg(f.at).arg(f.wrapped ? " wrapped" : ""));
}

// Every place the needle starts, the plain way, but none that splits a surrogate pair.
QList<qsizetype> everyMatch(const QString& text, const QString& needle, bool matchCase) {
    // With CaseInsensitive, QStringView::compare folds cases. That is what makes the µ/μ, Kelvin
    // and long s rows match.
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // True when position at lies between a high and a low surrogate. For "a" + pair + "b", that is
    // position 2 only.
    const auto splits = [&](qsizetype at) {
        return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() &&
               text[at].isLowSurrogate();
    };
    QList<qsizetype> all;
    // Every start where the needle fits is tried. A needle longer than the text tries none.
    for (qsizetype at = 0; at + needle.size() <= text.size(); ++at)
        if (QStringView(text).sliced(at, needle.size()).compare(needle, cs) == 0 && !splits(at) &&
            !splits(at + needle.size()))
            all << at;
    return all;
}

// Forward returns the first match starting at or after from. Backward returns the last match
// starting before from. When there is none, it wraps to the first or last match, with wrapped set.
Found reference(const QString& text, const QString& needle, bool matchCase, bool forward,
                qsizetype from) {
    // An empty needle never matches, as the "empty needle" row expects.
    if (needle.isEmpty()) return {};
    const QList<qsizetype> all = everyMatch(text, needle, matchCase);
    if (all.isEmpty()) return {};
    // from = -1 becomes 0. For "abaa" with "ab", from = 4 becomes 3; going backward, 0 < 3 gives
    // Found{0, false}.
    from = qBound<qsizetype>(0, from, text.size() - needle.size() + 1);
    if (forward) {
        for (const qsizetype at : all)
            if (at >= from) return {at, false};
        return {all.first(), true};
    }
    // The match at from itself is skipped going backward. In "quit x QUIT" from 7, 7 is not below
    // 7, so the result is 0.
    for (auto at = all.rbegin(); at != all.rend(); ++at)
        if (*at < from) return {*at, false};
    // In "x quit" from 1 backward, no match starts below 1, so it wraps to the last one: Found{2,
    // true}.
    return {all.last(), true};
}

// slice is passed to each step call. A huge slice finishes in one step; small ones make the search
// resume across steps.
Found search(const TranscriptModel& model, const QString& needle, bool matchCase, bool forward,
             qsizetype from, qsizetype slice) {
    TextSearch search(model, {needle, matchCase, forward, from});
    // The loop runs until the state leaves Going. Only NotFound counts as no match; any other end
    // state is read through match() and wrapped().
    while (search.step(slice) == TextSearch::State::Going) {
    }
    if (search.state() == TextSearch::State::NotFound) return {};
    return {search.match(), search.wrapped()};
}

// The code units go in as given, so the text can hold NUL and a lone surrogate half.
QString chars(std::initializer_list<char16_t> list) {
    return QString(reinterpret_cast<const QChar*>(std::data(list)), qsizetype(list.size()));
}

}  // namespace

// This lets Found be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(Found)

class TextSearchTest : public QObject {
    Q_OBJECT

private slots:
    void table_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<Found>("found");
        // 4096 copies of 'x' around "needle". "xneedlex" then starts at 4095 and reaches across
        // the boundary on each side.
        const QString x(4096, u'x');
        // One character outside the BMP, written as its two surrogate halves.
        const QString pair = chars({0xD83D, 0xDE00});
        // clang-format off
        QTest::newRow("forward")              << "ab QUIT cd quit" << "quit"   << false << true  << qsizetype(0)  << Found{3, false};
        QTest::newRow("forward, case")        << "ab QUIT cd quit" << "quit"   << true  << true  << qsizetype(0)  << Found{11, false};
        QTest::newRow("from the caret on")    << "ab QUIT cd quit" << "quit"   << false << true  << qsizetype(4)  << Found{11, false};
        QTest::newRow("wraps forward")        << "ab QUIT cd"      << "quit"   << false << true  << qsizetype(4)  << Found{3, true};
        QTest::newRow("backward")             << "quit x QUIT"     << "quit"   << false << false << qsizetype(7)  << Found{0, false};
        QTest::newRow("wraps backward")       << "x quit"          << "quit"   << false << false << qsizetype(1)  << Found{2, true};
        QTest::newRow("not there")            << "abc"             << "abd"    << false << true  << qsizetype(0)  << Found{};
        QTest::newRow("longer than the text") << "ab"              << "abc"    << false << true  << qsizetype(0)  << Found{};
        QTest::newRow("empty needle")         << "ab"              << ""       << false << true  << qsizetype(0)  << Found{};
        QTest::newRow("across CR LF")         << "250 ok\r\n251 x" << "ok\r\n251" << false << true << qsizetype(0) << Found{4, false};
        QTest::newRow("at the very end")      << "aaab"            << "ab"     << true  << true  << qsizetype(0)  << Found{2, false};
        QTest::newRow("at the very start")    << "abaa"            << "ab"     << true  << false << qsizetype(4)  << Found{0, false};
        QTest::newRow("NUL")                  << chars({'a', 0, 'b'}) << chars({0, 'b'}) << true << true << qsizetype(0) << Found{1, false};
        QTest::newRow("surrogate pair")       << "a" + pair + "b"  << pair + "b" << false << true << qsizetype(0) << Found{1, false};
        QTest::newRow("accented, any case")   << u"caf\u00c9"_qs   << u"\u00e9"_qs << false << true << qsizetype(0) << Found{3, false};
        QTest::newRow("across pieces")        << x + "needle" + x  << "xneedlex" << false << true << qsizetype(0) << Found{4095, false};
        // From 1, the overlapping match at 1 is found, not the one at 0 or 2.
        QTest::newRow("overlapping")          << "aaaa"            << "aa"     << true  << true  << qsizetype(1)  << Found{1, false};
        QTest::newRow("micro and mu")         << u"5 \u00b5s"_qs  << u"\u03bcS"_qs << false << true << qsizetype(0) << Found{2, false};
        QTest::newRow("Kelvin and k")         << u"300 \u212a"_qs << "k"      << false << true  << qsizetype(0)  << Found{4, false};
        QTest::newRow("long s and S")         << u"\u017f"_qs     << "S"      << false << true  << qsizetype(0)  << Found{0, false};
        QTest::newRow("cased past the BMP")   << u"x\U00010428"_qs << u"x\U00010400"_qs << false << true << qsizetype(0) << Found{0, false};
        // The needle starts with the low half of the pair, so its start splits the pair. The
        // reference therefore finds nothing.
        QTest::newRow("never inside a pair")  << "a" + pair + "b"  << pair.last(1) + "b" << true << true << qsizetype(0) << Found{};
        // clang-format on
    }

    // Every row in one go and in slices of a few characters (matches across slices).
    void table() {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(bool, matchCase);
        QFETCH(bool, forward);
        QFETCH(qsizetype, from);
        QFETCH(Found, found);
        // The expected value is first checked against the reference, so a wrong row fails here and
        // not in the search.
        QCOMPARE(reference(text, needle, matchCase, forward, from), found);  // the table is right
        TranscriptModel model;
        model.setText(text);
        // The slice 1 << 30 covers every row in one step. Slices of 3 and 1 make multi-character
        // needles cross slice ends.
        for (const qsizetype slice : {qsizetype(1) << 30, qsizetype(3), qsizetype(1)})
            QCOMPARE(search(model, needle, matchCase, forward, from, slice), found);
    }

    // Random texts, edited so that spans meet inside needles, against the plain search.
    void randomEditedTexts() {
        // A fixed seed makes a failing round repeat. The warning below prints its inputs.
        QRandomGenerator rng(4242);
        // The alphabet includes CR, LF, NUL, characters that fold across scripts (µ, μ, Kelvin)
        // and the two surrogate halves apart, so random strings can hold broken pairs.
        const QString alphabet = chars(
            {'a', 'A', 'b', 'k', '\r', '\n', 0, 0xE9, 0xC9, 0xB5, 0x3BC, 0x212A, 0xD83D, 0xDE00});
        const auto some = [&](int n) {
            QString s;
            for (int i = 0; i < n; ++i) s += alphabet[rng.bounded(int(alphabet.size()))];
            return s;
        };
        for (int round = 0; round < 300; ++round) {
            TranscriptModel model;
            model.setText(some(20 + rng.bounded(200)));
            QString text = model.text();  // lone halves of pairs are U+FFFD as received
            // The same edit is applied to the model and to the plain copy, so both must stay equal
            // for the reference to stay valid.
            for (int edits = rng.bounded(6); edits > 0; --edits) {
                const qsizetype at = rng.bounded(text.size() + 1);
                // removed is capped so at + removed never passes the end. At the very end it is 0,
                // which makes a pure insertion.
                const qsizetype removed = qMin<qsizetype>(rng.bounded(4), text.size() - at);
                const QString inserted = some(rng.bounded(5));
                model.replace(at, removed, inserted);
                text.replace(at, removed, inserted);
            }
            for (int query = 0; query < 10; ++query) {
                const qsizetype start = rng.bounded(text.size() + 1);
                // Needles are mostly cut from the text, so matches exist, and often near edit
                // seams. One in three is random instead.
                QString needle = text.mid(start, 1 + rng.bounded(4));
                if (rng.bounded(3) == 0) needle = some(1 + rng.bounded(3));
                const bool matchCase = rng.bounded(2), forward = rng.bounded(2);
                // from runs from -1 to text.size(), one past each end of the valid range.
                const qsizetype from = rng.bounded(text.size() + 2) - 1;
                const qsizetype slice = 1 + rng.bounded(40);
                const Found want = reference(text, needle, matchCase, forward, from);
                const Found got = search(model, needle, matchCase, forward, from, slice);
                if (got != want)
                    qWarning() << "text" << text << "needle" << needle << matchCase << forward
                               << from << slice;
                QCOMPARE(got, want);
            }
        }
    }

    // The received bytes unedited are searched as bytes: the same matches as a plain search of
    // the text they read as, in each encoding, over random bytes with invalid ones, characters
    // of every length, and the characters that fold to ASCII letters (the Kelvin sign, the long
    // s) - needles taken from the text, typed, and with letters of other cases.
    void receivedBytesAsTheText_data() {
        QTest::addColumn<QString>("encoding");
        for (const Encoding* encoding : encodings())
            QTest::newRow(qPrintable(encoding->id())) << encoding->id();
    }
    void receivedBytesAsTheText() {
        QFETCH(QString, encoding);
        QRandomGenerator rng(777);
        // Byte pieces include valid UTF-8, Latin-1 bytes, stray and truncated sequences, CR LF and
        // multi-byte characters that fold to ASCII letters.
        const QList<QByteArray> pool{"a",
                                     "k",
                                     "K",
                                     "s",
                                     "S",
                                     "\r\n",
                                     " ",
                                     "\xC3\xA9",
                                     "\xC3\x89",
                                     "\xE9",
                                     "\xC9",
                                     "\xFF",
                                     "\x80",
                                     "\xE2\x84\xAA" /* K sign */,
                                     "\xC5\xBF" /* long s */,
                                     "\xF0\x9F\x98\x80",
                                     "\xE2\x82",
                                     "\x00"};
        // Typed needles are given as characters, so a match depends on how each encoding decodes
        // the bytes.
        const QList<QString> typed{"k",
                                   "K",
                                   "ks",
                                   "S",
                                   QString::fromUtf8("é"),
                                   QString::fromUtf8("É"),
                                   QString::fromUtf8("\u212A"),
                                   QString::fromUtf8("😀"),
                                   "a k"};
        for (int round = 0; round < 200; ++round) {
            auto bytes = std::make_shared<QByteArray>();
            for (int n = rng.bounded(1, 60); n > 0; --n)
                bytes->append(pool[rng.bounded(int(pool.size()))]);
            TranscriptModel model;
            model.setEncoding(*encodingById(encoding));
            // The last setBytes flag is chosen at random, so both settings are covered.
            model.setBytes(bytes, bytes->size(), rng.bounded(2));
            // The reference runs over the decoded text, while the search runs over the model
            // holding the bytes unedited.
            const QString text = model.text();
            for (int query = 0; query < 12; ++query) {
                QString needle = rng.bounded(3)
                                     ? text.mid(rng.bounded(text.size() + 1), 1 + rng.bounded(4))
                                     : typed[rng.bounded(int(typed.size()))];
                // An uppercased needle tests case folding in both directions.
                if (rng.bounded(3) == 0) needle = needle.toUpper();
                // A needle cut at the very end of the text is empty and is skipped.
                if (needle.isEmpty()) continue;
                const bool matchCase = rng.bounded(2), forward = rng.bounded(2);
                const qsizetype from = rng.bounded(text.size() + 2) - 1;
                const qsizetype slice = 1 + rng.bounded(40);
                const Found want = reference(text, needle, matchCase, forward, from);
                const Found got = search(model, needle, matchCase, forward, from, slice);
                if (got != want)
                    qWarning() << "bytes" << bytes->toHex() << "needle" << needle << matchCase
                               << forward << from << slice;
                QCOMPARE(got, want);
            }
        }
    }
};

// No QApplication is created; the test only needs the model and the search.
QTEST_APPLESS_MAIN(TextSearchTest)
#include "tst_textsearch.moc"
