// The received bytes read as text (DecodedRecord) against a plain reference: all the bytes
// decoded at once with Encoding::decode, and a walk of that text for its line starts.
//
// Bytes from the input arrive in pieces (or as runs long enough to cross a checkpoint block),
// appended in place to one shared buffer that the record is told of after each piece, in an
// encoding chosen by the input and switched midway; the connection may end, and the record may
// be given a copy of the buffer or a new one. Holds after each step: the record's text, its
// length and its line starts are the reference's, and the bytes it shows are the ones the
// reference decoded (in UTF-8 a sequence cut short at the end is not shown until the end);
// byteOf, unitOf, at, countUpTo and parts decoded at positions taken from the input agree with
// the reference's mapping between units and bytes, also around each checkpoint; set() says it
// extended the record exactly when the new bytes start with the old ones and so does the new
// text with the old. At the end, in every encoding, the text is the reference's for all the
// bytes, and each text shown before the end is a prefix of it.
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "encoding/Encoding.h"
#include "transcript/DecodedRecord.h"

using namespace tolvik;

// The reference's own branches are no news to the fuzzer; only the code under test guides it.
#define NOT_GUIDING __attribute__((no_sanitize("coverage")))

#define HOLDS(condition) \
    if (!(condition)) fail(#condition, __LINE__)

namespace {

[[noreturn]] void fail(const char* condition, int line) {
    fprintf(stderr, "fuzz_record.cpp:%d: fails: %s\n", line, condition);
    std::abort();
}

constexpr int kMaxSteps = 48;
// Three checkpoint blocks and a little: enough to cross block edges, small enough that a run of
// a few thousand inputs takes seconds.
constexpr qsizetype kMaxBytes = 3 * DecodedRecord::kBlock + 512;

// The input read from the front, as zeros once it has run out.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    unsigned byte() { return at < size ? data[at++] : 0; }
    qsizetype upTo(qsizetype most) { return (byte() << 8 | byte()) % (most + 1); }
};

// QString::startsWith() finds nothing at the start of a null string, not even an empty one.
bool startsWith(QStringView text, QStringView start) {
    return text.size() >= start.size() && text.first(start.size()) == start;
}

// What the record must show, from the bytes decoded at once.
struct Reference {
    QString text;
    qsizetype decoded = 0;          // the bytes shown
    std::vector<qsizetype> byteOf;  // for each unit (and the end): where its character starts
    std::vector<qsizetype> unitAt;  // for each byte (and the end): its unit, -1 inside a character
    std::vector<qsizetype> starts;  // line starts, after 0

    // How many bytes the character at text[i] came from. Read from the text alone: in an 8-bit
    // encoding a byte is a unit; in UTF-8 a raw-byte stand-in is one byte and any other
    // character as many as UTF-8 takes to write it. A pair comes first: its low half may lie
    // in the stand-ins' range.
    NOT_GUIDING static int width(const QString& text, qsizetype i, bool utf8, int& units) {
        units = 1;
        if (!utf8) return 1;
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            units = 2;
            return 4;
        }
        if (c.unicode() < 0x80 || isRawByte(c)) return 1;
        return c.unicode() < 0x800 ? 2 : 3;
    }

    NOT_GUIDING Reference(QByteArrayView bytes, const Encoding& encoding, bool more) {
        decoded = encoding.decode(bytes, text, more);
        byteOf.assign(text.size() + 1, -1);
        unitAt.assign(decoded + 1, -1);
        qsizetype byte = 0;
        for (qsizetype i = 0; i < text.size();) {
            int units = 1;
            const int bytesOf = width(text, i, encoding.isUtf8(), units);
            unitAt[byte] = i;
            for (int k = 0; k < units; ++k) byteOf[i + k] = byte;
            byte += bytesOf;
            i += units;
        }
        if (byte != decoded) fail("the reference's widths add up to the bytes decoded", __LINE__);
        byteOf[text.size()] = decoded;
        unitAt[decoded] = text.size();
        const QChar* c = text.constData();
        for (qsizetype i = 0; i < text.size(); ++i)
            if (c[i] == u'\n' || (c[i] == u'\r' && (i + 1 == text.size() || c[i + 1] != u'\n')))
                starts.push_back(i + 1);
    }

    qsizetype countUpTo(qsizetype position) const {
        return std::upper_bound(starts.begin(), starts.end(), position) - starts.begin();
    }
};

class Run {
public:
    explicit Run(Input& in) : in_(in) {
        encoding_ = encodings()[in_.byte() % encodings().size()];
        record_.setEncoding(*encoding_);
        tell();
    }

    void step() {
        const unsigned op = in_.byte() % 8;
        // TOLVIK_FUZZ_TRACE=1 shows each step, to read a failing input by.
        static const bool trace = qEnvironmentVariableIsSet("TOLVIK_FUZZ_TRACE");
        if (trace)
            fprintf(stderr, "step %u at byte %zu: %s, %lld bytes%s: %s\n", op, in_.at,
                    qPrintable(encoding_->id()), qlonglong(buffer_->size()),
                    ended_ ? ", ended" : "",
                    qPrintable(hexBytes(buffer_->last(std::min<qsizetype>(buffer_->size(), 16)))));
        switch (op) {
            case 0:
            case 1:
            case 2: {  // a few bytes as they are
                QByteArray piece;
                for (unsigned n = 1 + in_.byte() % 12; n > 0; --n) piece += char(in_.byte());
                arrive(piece);
                break;
            }
            case 3: {  // a pattern over and over, up to a block long
                QByteArray pattern;
                for (unsigned n = 1 + in_.byte() % 6; n > 0; --n) pattern += char(in_.byte());
                const qsizetype count = 1 + in_.upTo(DecodedRecord::kBlock);
                QByteArray run;
                while (run.size() < count) run += pattern;
                run.truncate(count);
                arrive(run);
                break;
            }
            case 4:  // another reading of the same bytes
                encoding_ = encodings()[in_.byte() % encodings().size()];
                record_.setEncoding(*encoding_);
                check();
                break;
            case 5:  // nothing more comes (until more does)
                ended_ = true;
                tell();
                break;
            case 6:
                rebuffer();
                break;
            default:
                break;
        }
        probe();
    }

    // The end of the connection: the text in every encoding is the reference's, and every text
    // shown before is a prefix of the one in its encoding.
    void finish() {
        ended_ = true;
        tell();
        for (const Encoding* encoding : encodings()) {
            encoding_ = encoding;
            record_.setEncoding(*encoding);
            check(true);
            probe();
            for (const auto& [shownIn, text] : shown_)
                if (shownIn == encoding) HOLDS(startsWith(ref().text, text));
        }
    }

private:
    void arrive(const QByteArray& piece) {
        if (buffer_->size() + piece.size() > kMaxBytes) return;
        buffer_->append(piece);
        ended_ = false;
        tell();
    }

    // The record is given another buffer: a copy of this one (which extends what it holds),
    // part of it, or a new empty one.
    void rebuffer() {
        const unsigned arg = in_.byte();
        auto next = std::make_shared<QByteArray>();
        if (arg % 3 == 0)
            *next = *buffer_;
        else if (arg % 3 == 1)
            *next = buffer_->first(in_.upTo(buffer_->size()));
        buffer_ = next;
        tell();
    }

    // Tells the record of the buffer as it is: it extends the record when it starts with the
    // bytes held and the text shown before starts the new one (not so when the record ended
    // inside a UTF-8 sequence, shown byte by byte, and more bytes finish it or wait again).
    void tell() {
        const QByteArrayView held = record_.view();
        const QString before = ref_ ? ref_->text : QString();
        const bool sameBytes =
            buffer_->size() >= held.size() && QByteArrayView(*buffer_).first(held.size()) == held;
        // The texts shown before are prefixes of what the bytes will be at the end only while
        // the bytes grow.
        if (!sameBytes) shown_.clear();
        const bool extends = record_.set(buffer_, buffer_->size(), ended_);
        check();
        HOLDS(extends == (sameBytes && startsWith(ref().text, before)));
    }

    const Reference& ref() const { return *ref_; }

    // The whole text and its lines; all the line starts with `all`, else a few.
    void check(bool all = false) {
        ref_ = std::make_unique<Reference>(QByteArrayView(*buffer_), *encoding_, !ended_);
        HOLDS(&record_.encoding() == encoding_);
        HOLDS(record_.size() == buffer_->size() && record_.ended() == ended_);
        // In UTF-8 a sequence cut short at the end waits, unshown, until the end.
        HOLDS(record_.shownBytes() == ref().decoded);
        HOLDS(record_.length() == ref().text.size());
        HOLDS(record_.decode(0, record_.length()) == ref().text);
        const qsizetype count = qsizetype(ref().starts.size());
        HOLDS(record_.startCount() == count);
        if (all) {
            for (qsizetype n = 0; n < count; ++n) HOLDS(record_.start(n) == ref().starts[n]);
        } else if (count > 0) {
            HOLDS(record_.start(0) == ref().starts[0]);
            HOLDS(record_.start(count - 1) == ref().starts[count - 1]);
            const qsizetype n = in_.upTo(count - 1);
            HOLDS(record_.start(n) == ref().starts[n]);
        }
        // A few characters before the end, where the bytes come; with `all`, also either side of
        // each block's edge, where the checkpoints lie.
        for (qsizetype edge = DecodedRecord::kBlock; all && edge < ref().decoded;
             edge += DecodedRecord::kBlock)
            around(edge);
        around(ref().decoded);
        if (!ended_) shown_.emplace_back(encoding_, ref().text);
    }

    // The positions of the characters around byte `byte`, both ways, and what they decode to.
    void around(qsizetype byte) {
        while (ref().unitAt[byte] < 0) --byte;
        const qsizetype length = ref().text.size(), unit = ref().unitAt[byte];
        const qsizetype from = std::max<qsizetype>(0, unit - 3), to = std::min(length, unit + 3);
        for (qsizetype position = from; position <= to; ++position) {
            const qsizetype start = ref().byteOf[position];
            HOLDS(record_.byteOf(position) == start);
            HOLDS(record_.unitOf(start) == ref().unitAt[start]);
            if (position < length) HOLDS(record_.at(position) == ref().text[position]);
        }
        HOLDS(record_.decode(from, to) == ref().text.sliced(from, to - from));
    }

    // Positions both ways, characters and parts at places taken from the input.
    void probe() {
        const qsizetype length = ref().text.size();
        for (int i = 0; i < 2; ++i) {
            const qsizetype position = in_.upTo(length);
            HOLDS(record_.byteOf(position) == ref().byteOf[position]);
            HOLDS(record_.countUpTo(position) == ref().countUpTo(position));
            if (position < length) HOLDS(record_.at(position) == ref().text[position]);
            const qsizetype to = position + in_.upTo(length - position);
            HOLDS(record_.decode(position, to) == ref().text.sliced(position, to - position));
            // A character boundary at or before a byte from the input.
            qsizetype byte = in_.upTo(ref().decoded);
            while (ref().unitAt[byte] < 0) --byte;
            HOLDS(record_.unitOf(byte) == ref().unitAt[byte]);
        }
    }

    Input& in_;
    std::shared_ptr<QByteArray> buffer_ = std::make_shared<QByteArray>();
    bool ended_ = false;
    const Encoding* encoding_ = &utf8();
    DecodedRecord record_;
    std::unique_ptr<Reference> ref_;
    // Each text shown while more could come, since the record last took other bytes.
    std::vector<std::pair<const Encoding*, QString>> shown_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    Run run(in);
    for (int steps = 0; steps < kMaxSteps && !in.done(); ++steps) run.step();
    run.finish();
    return 0;
}
