/*
 * Text helpers that count positions from 1 on top of QString's 0-based left, mid and indexOf; bad
 * arguments throw Failure(kInvalidArgument).
 */
#include "connection/TextFunctions.h"

#include "socket/Failure.h"

namespace tolvik::TextFunctions {

qsizetype Find(qsizetype start, const QString& text, const QString& needle) {
    if (start < 1) throw Failure(kInvalidArgument);
    if (needle.isEmpty() || start > text.size()) return 0;
    // indexOf gives -1 when the needle is absent, so adding 1 yields 0 for none and a 1-based
    // position otherwise: Find(1, "a:b", ":") is 2.
    return text.indexOf(needle, start - 1, Qt::CaseSensitive) + 1;
}

QString Left(const QString& text, qsizetype length) {
    if (length < 0) throw Failure(kInvalidArgument);
    return text.left(length);
}

QString Mid(const QString& text, qsizetype start, qsizetype length) {
    if (start < 1 || length < 0) throw Failure(kInvalidArgument);
    if (start > text.size()) return {};
    return text.mid(start - 1, length);
}

qsizetype Len(const QString& text) { return text.size(); }

}  // namespace tolvik::TextFunctions
