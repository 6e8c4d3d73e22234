#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Bookkeeping of error alerts: the message on screen, the messages waiting for it (at most five),
// and how many windows currently report errors inline. Pure rules, main thread only.
//
// Each showing of a message gets a new token (never 0), so a late dismissal of an earlier alert
// cannot remove a later one.
class LHErrorQueue {
public:
    static constexpr int kMaxWaiting = 5;

    LHErrorQueue() = default;

    // Whether a user-message's info is an error to present: "isError" true, "isWarning" and
    // "background" absent or false, "message" non-empty text. A value without a truth value
    // counts as absent.
    static bool userInfoIsPresentableError(const QVariant& userInfo);

    QStringList pending() const { return m_waiting; }

    // submitMessage of the info's "message" when it is presentable, else nothing.
    std::optional<QString> submitUserInfo(const QVariantMap& userInfo);
    // Gives the message back when it went on screen now (the caller shows it); otherwise it waits
    // or is dropped.
    std::optional<QString> submitMessage(const QString& message);
    void putOnScreen(const QString& message);
    std::optional<QString> dismissCurrent();
    // Gives the next message to show when `token` names the message on screen; otherwise nothing
    // changes.
    std::optional<QString> dismissToken(quint64 token);
    void reset();
    void beginInline();
    void endInline();

    const QString& current() const { return m_current; }  // null when none
    qint64 inlineCount() const { return m_inlineCount; }
    quint64 currentToken() const { return m_currentToken; }
    const QStringList& waiting() const { return m_waiting; }
    quint64 lastToken() const { return m_lastToken; }

private:
    QString m_current;
    qint64 m_inlineCount = 0;
    quint64 m_currentToken = 0;
    QStringList m_waiting;
    quint64 m_lastToken = 0;
};
