#pragma once

#include <QString>
#include <QValidator>

namespace tolvik {

// The mark a single-line field shows for each line break it holds (CR LF, a lone CR or LF).
inline constexpr char16_t kBreakMark = 0x23CE;  // ⏎

// `text` with each line break as one kBreakMark, and back with each mark as CR LF.
QString markBreaks(const QString& text);
QString unmarkBreaks(const QString& text);

// What a single-line field does with the line breaks a paste brings: keeps them, shown as marks,
// or keeps only the first line of what was pasted (a host name or a port never holds a break).
// Either way nothing is refused and nothing is said.
class LineBreaks : public QValidator {
    Q_OBJECT
public:
    enum class Mode { Marked, FirstLine };
    explicit LineBreaks(Mode mode, QObject* parent = nullptr) : QValidator(parent), mode_(mode) {}
    State validate(QString& input, int& position) const override;

private:
    Mode mode_;
};

}  // namespace tolvik
