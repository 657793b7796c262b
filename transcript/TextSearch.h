#pragma once

#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

#include "transcript/TranscriptModel.h"

namespace tolvik {

// A literal search of the transcript, forward or backward from a place, wrapping at the ends,
// done a slice at a time so that the caller can keep the window answering in between.
//
// Matching is by UTF-16 units of the text as read in its encoding: exact, or case-insensitive by
// simple case folding (as QStringView::compare with Qt::CaseInsensitive). So a match is always
// of whole characters: a byte that is no character is one of its own, which no needle typed
// holds. A match may span line breaks and the pieces of long lines; it never starts or ends
// between the halves of a surrogate pair. Each slice of the text is decoded into one buffer
// used again; the scan looks for the needle's first character (every case form of it) eight
// characters at a time where SSE2 is there, and compares only there.
class TextSearch {
public:
    struct Query {
        QString needle;
        bool matchCase = false;
        bool forward = true;
        // Forward: the first match starting at or after it. Backward: the last starting before
        // it.
        qsizetype from = 0;
    };
    enum class State { Going, Found, NotFound };

    TextSearch(const TranscriptModel& model, Query query);
    ~TextSearch();

    // Searches on for about `characters` characters of the text; Going while there is more.
    State step(qsizetype characters);
    State state() const { return state_; }
    // Where the match starts, once found; whether the search went past an end to find it.
    qsizetype match() const { return match_; }
    bool wrapped() const { return wrapped_; }
    // How much of the text has been looked at, from 0 to 1.
    double progress() const;

    // The first match of `needle` in `text` starting in [first, last), or -1; backward, the last.
    // The characters around [first, last) tell whether a match would split a pair.
    static qsizetype findIn(QStringView text, QStringView needle, bool matchCase, bool forward,
                            qsizetype first, qsizetype last);

private:
    struct ByteNeedle;
    bool scan(qsizetype first, qsizetype last);
    bool scanBytes(qsizetype first, qsizetype last);
    qsizetype nextFirstByte(const uchar* data, qsizetype from, qsizetype to) const;

    const TranscriptModel& model_;
    Query query_;
    State state_ = State::Going;
    qsizetype match_ = -1;
    bool wrapped_ = false;
    // The starts still to look at, as up to two ranges [start, end) in search order (the part
    // after the place, then the wrapped part), and how many starts have been looked at.
    std::vector<std::pair<qsizetype, qsizetype>> ranges_;
    qsizetype done_ = 0;
    qsizetype total_ = 0;
    QString scratch_;  // a slice of the text, decoded, for the scan
    // The received text unedited is searched in its bytes, with the needle as bytes; a stretch
    // that may match is decoded into window_.
    std::unique_ptr<ByteNeedle> bytes_;
    QString window_;
};

}  // namespace tolvik
