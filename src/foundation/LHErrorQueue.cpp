/*
 * Keeps at most one error alert on screen. submitMessage shows a message at once when nothing is
 * up, otherwise queues it up to five. It drops empty messages, copies of the current or a waiting
 * message, and everything while any window reports errors inline. dismissToken clears the current
 * alert only for that alert's own token and promotes the first waiting message. Tokens come from
 * an ever-increasing counter, so each showing has its own.
 */
#include "foundation/LHErrorQueue.h"

#include "platform/LHNotifications.h"

namespace {

// The truth value of a user-info entry; values that have none count as absent.
std::optional<bool> truthOf(const QVariantMap& info, const QString& key)
{
    const auto it = info.constFind(key);
    if (it == info.constEnd())
        return std::nullopt;
    // Only boolean and numeric values have a truth value here; a string such as "true" falls to
    // the default case and counts as absent.
    switch (it->typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return it->toBool();
    default:
        return std::nullopt;
    }
}

}  // namespace

bool LHErrorQueue::userInfoIsPresentableError(const QVariant& userInfo)
{
    if (userInfo.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap info = userInfo.toMap();
    if (!truthOf(info, QStringLiteral("isError")).value_or(false))
        return false;
    if (truthOf(info, QStringLiteral("isWarning")).value_or(false))
        return false;
    if (truthOf(info, LHActionMessageBackgroundKey).value_or(false))
        return false;
    const QVariant message = info.value(QStringLiteral("message"));
    return message.typeId() == QMetaType::QString && !message.toString().isEmpty();
}

std::optional<QString> LHErrorQueue::submitUserInfo(const QVariantMap& userInfo)
{
    if (!userInfoIsPresentableError(userInfo))
        return std::nullopt;
    return submitMessage(userInfo.value(QStringLiteral("message")).toString());
}

std::optional<QString> LHErrorQueue::submitMessage(const QString& message)
{
    // While any window reports errors inline, new messages are dropped, not queued for later.
    if (message.isEmpty() || m_inlineCount > 0)
        return std::nullopt;
    if (!m_current.isNull() && message == m_current)
        return std::nullopt;
    if (m_waiting.contains(message))
        return std::nullopt;
    if (m_current.isNull()) {
        putOnScreen(message);
        return message;
    }
    // With five already waiting, the message is dropped silently.
    if (m_waiting.size() < kMaxWaiting)
        m_waiting.append(message);
    return std::nullopt;
}

void LHErrorQueue::putOnScreen(const QString& message)
{
    m_current = message;
    // Pre-increment makes the first token 1, so 0 can mean "no alert".
    m_currentToken = ++m_lastToken;
}

std::optional<QString> LHErrorQueue::dismissCurrent()
{
    return dismissToken(m_currentToken);
}

std::optional<QString> LHErrorQueue::dismissToken(quint64 token)
{
    // A zero token, or a stale token from an earlier showing, leaves everything as it is.
    if (token == 0 || m_current.isNull() || token != m_currentToken)
        return std::nullopt;
    m_current = QString();
    m_currentToken = 0;
    if (m_waiting.isEmpty())
        return std::nullopt;
    const QString next = m_waiting.takeFirst();
    putOnScreen(next);
    return next;
}

void LHErrorQueue::reset()
{
    m_current = QString();
    m_currentToken = 0;
    m_waiting.clear();
}

void LHErrorQueue::beginInline()
{
    ++m_inlineCount;
}

void LHErrorQueue::endInline()
{
    // Extra endInline calls stop at zero instead of going negative.
    if (m_inlineCount > 0)
        --m_inlineCount;
}
