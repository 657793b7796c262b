#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tolvik {

// Watches a plaintext session for the moment to start TLS: the last line sent asks the server for
// it (STARTTLS, STLS, AUTH TLS, AUTH SSL, in any case, STARTTLS optionally after an IMAP tag) and
// the server's next line is that protocol's go-ahead:
//
//   STARTTLS        220 (SMTP, LMTP), 382 (NNTP), OK (ManageSieve)
//   <tag> STARTTLS  <tag> OK (IMAP)
//   STLS            +OK (POP3)
//   AUTH TLS, SSL   234 (FTP)
//
// A numeric go-ahead sent as a continuation ("220-...") keeps the watch waiting for its last
// line; any other line is a refusal or something else, and ends the wait. The upgrade comes right
// after the go-ahead's line break: the caller reads no further in plaintext.
class StartTlsWatch {
public:
    void reset();

    // Text sent on the connection, in order.
    void sent(QStringView text);
    // Whether the server's answer to a request for TLS is awaited.
    bool armed() const { return expect_ != Expect::Nothing; }

    // How much of `bytes`, the next received, may be taken before the watch must see them: up to
    // and including the line break that ends the awaited line, else all.
    qsizetype until(QByteArrayView bytes) const;
    // The received bytes taken, in order; true when they end with the go-ahead's line break.
    bool took(QByteArrayView bytes);

private:
    enum class Expect { Nothing, StartTls, TaggedStartTls, Stls, AuthTls };
    static constexpr qsizetype kLongest = 256;  // longer lines are no request and no go-ahead

    void request(QStringView line);
    bool decide(QByteArrayView line);

    Expect expect_ = Expect::Nothing;
    QString tag_;
    QString sentLine_;  // the line being sent, up to kLongest characters
    bool sentTooLong_ = false;
    QByteArray line_;           // the head of the line being received while armed
    bool lineUnknown_ = false;  // it began before the request: the answer is the next one
    bool atLineStart_ = true;
};

}  // namespace tolvik
