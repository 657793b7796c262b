#pragma once

#include <QString>

// Text functions with positions counted from 1, as the quick-connect split uses them.
namespace tolvik::TextFunctions {

// Position of the first `needle` in `text` at or after `start`; 0 when there is none or when
// `needle` is empty. A start below 1 throws Failure(5).
qsizetype Find(qsizetype start, const QString& text, const QString& needle);
// The first `length` characters; the whole text when it is shorter. A negative length throws
// Failure(5).
QString Left(const QString& text, qsizetype length);
// At most `length` characters from position `start`, clipped at the end; empty when `start`
// lies beyond the end. A start below 1 or a negative length throws Failure(5).
QString Mid(const QString& text, qsizetype start, qsizetype length);
qsizetype Len(const QString& text);

}  // namespace tolvik::TextFunctions
