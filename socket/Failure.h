#pragma once

#include <QString>
#include <exception>

namespace tolvik {

// The one exception type of the program: a failing operation of a control, the socket control or
// a text function throws it with its error number. Handlers apply their own failure rule to it;
// the code that dispatches events catches whatever escapes, so no failure ends the program.
class Failure : public std::exception {
public:
    explicit Failure(int number, QString description = {})
        : number_(number), description_(std::move(description)) {}
    int number() const noexcept { return number_; }
    const QString& description() const noexcept { return description_; }
    const char* what() const noexcept override { return "tolvik::Failure"; }

private:
    int number_;
    QString description_;
};

// Number 5: an invalid argument given to a text function (a negative length).
inline constexpr int kInvalidArgument = 5;

}  // namespace tolvik
