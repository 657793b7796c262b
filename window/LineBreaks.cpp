#include "window/LineBreaks.h"

namespace tolvik {
namespace {

bool isBreak(QChar c) { return c == u'\r' || c == u'\n'; }

// Replaces each break by one mark; `position` moves with the characters it stands after.
void mark(QString& text, int& position) {
    QString out;
    out.reserve(text.size());
    const int at = position;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool crlf = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
        out += isBreak(text[i]) ? QChar(kBreakMark) : text[i];
        if (crlf) {
            if (i + 1 < at) --position;
            ++i;
        }
    }
    text = out;
}

// Drops each pasted line after the first: from the first break to where the caret stands
// after the paste (the end of what was pasted), or to the end when the caret is before it.
void keepFirstLine(QString& text, int& position) {
    const auto firstBreak = [&text] {
        for (qsizetype i = 0; i < text.size(); ++i)
            if (isBreak(text[i])) return i;
        return qsizetype(-1);
    };
    for (qsizetype cut = firstBreak(); cut >= 0; cut = firstBreak()) {
        const qsizetype end = position > cut ? position : text.size();
        text.remove(cut, end - cut);
        position = int(qMin<qsizetype>(position, cut));
    }
}

}  // namespace

QString markBreaks(const QString& text) {
    QString marked = text;
    int position = 0;
    mark(marked, position);
    return marked;
}

QString unmarkBreaks(const QString& text) {
    QString out = text;
    return out.replace(QChar(kBreakMark), QStringLiteral("\r\n"));
}

QValidator::State LineBreaks::validate(QString& input, int& position) const {
    const bool breaks = input.contains(u'\r') || input.contains(u'\n');
    if (!breaks) return Acceptable;
    if (mode_ == Mode::Marked)
        mark(input, position);
    else
        keepFirstLine(input, position);
    return Acceptable;
}

}  // namespace tolvik
