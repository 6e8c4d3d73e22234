#pragma once

#include "platform/LHSleepSource.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>

// logind's sleep signal with a delay inhibitor taken while awake (internal to LHSleepSource::system).
class LHLogindSleepSource final : public QObject, public LHSleepSource {
    Q_OBJECT
public:
    LHLogindSleepSource();
    bool available() const override { return m_available; }

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    void takeInhibitor();
    void releaseInhibitor();

    bool m_available = false;
    QDBusUnixFileDescriptor m_inhibitor;
};
