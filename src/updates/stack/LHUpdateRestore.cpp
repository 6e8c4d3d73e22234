#include "updates/stack/LHUpdateRestore.h"

#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateInstaller.h"

#include <QSet>

namespace {

const QSet<QString>& wordsThatStartServices()
{
    static const QSet<QString> words{
        QStringLiteral("start"),        QStringLiteral("startapache"),  QStringLiteral("startmysql"),
        QStringLiteral("restart"),      QStringLiteral("restartapache"), QStringLiteral("reload"),
        QStringLiteral("reloadapache"), QStringLiteral("reloadmysql"),  QStringLiteral("enablessl"),
        QStringLiteral("disablessl"),
    };
    return words;
}

}  // namespace

LHUpdateRestore& LHUpdateRestore::shared()
{
    static LHUpdateRestore* guard = new LHUpdateRestore;
    return *guard;
}

LHUpdateRestore::LHUpdateRestore()
    : m_interrupted(LHUpdateInstaller::interruptedUpdate())
{
    LHNotificationCenter::shared().addObserver(LHUpdateInterruptedOfferNotification, nullptr, this,
                                               [this](const LHNotification&) {
                                                   LHDispatch::main([this] { presentOffer(); });
                                               });
}

bool LHUpdateRestore::actionStartsServices(const QVariant& word)
{
    if (word.typeId() != QMetaType::QString)
        return false;
    return wordsThatStartServices().contains(word.toString());
}

QString LHUpdateRestore::disabledTooltip()
{
    return LHLocalized(QStringLiteral("update.interrupted.tooltip"));
}

bool LHUpdateRestore::versionsKnown(const QString& description)
{
    const QStringList parts = description.split(QLatin1Char(' '));
    return parts.size() == 2 && parts[0] != QLatin1String("unknown") && parts[1] != QLatin1String("unknown");
}

QString LHUpdateRestore::explanationFor(const QString& description)
{
    if (!description.isNull() && versionsKnown(description)) {
        const QStringList parts = description.split(QLatin1Char(' '));
        return LHLocalizedFormat(QStringLiteral("update.interrupted.body"), {parts[0], parts[1]});
    }
    return LHLocalized(QStringLiteral("update.interrupted.body.generic"));
}

void LHUpdateRestore::recheck()
{
    const QString now = LHUpdateInstaller::interruptedUpdate();
    const bool changed = now.isNull() != m_interrupted.isNull() || now != m_interrupted;
    m_interrupted = now;
    if (changed)
        postChange();
}

void LHUpdateRestore::postChange()
{
    LHNotificationCenter::shared().post(LHServicesDidChangeNotification, this);
}

bool LHUpdateRestore::refuseStartIfInterrupted()
{
    recheck();
    if (m_interrupted.isNull())
        return false;
    presentOffer();
    return true;
}

void LHUpdateRestore::presentOffer()
{
    if (m_alertOnScreen || m_restoring)
        return;
    recheck();
    if (m_interrupted.isNull() || !m_sheet)
        return;
    // The restore itself comes with the update-engine driver; until then the offer explains what
    // happened and that services stay stopped.
    LHAlertContent offer;
    offer.style = LHAlertContent::Style::Warning;
    offer.title = LHLocalized(QStringLiteral("update.interrupted.title"));
    offer.informativeText = explanationFor(m_interrupted);
    offer.buttons = {LHLocalized(QStringLiteral("update.interrupted.later"))};
    m_alertOnScreen = true;
    m_sheet(offer, [this](int) { m_alertOnScreen = false; });
}

void LHUpdateRestore::resetForTesting()
{
    m_interrupted = LHUpdateInstaller::interruptedUpdate();
    m_restoring = false;
    m_alertOnScreen = false;
}
