#pragma once

#include <QString>

// Notification names shared by the components; each string equals its name unless noted.
extern const QString LHServicesDidChangeNotification;
extern const QString LHActionMessageNotification;
extern const QString LHProjectsMayHaveChangedNotification;
extern const QString LHPhpChoiceDidChangeNotification;
extern const QString LHPhpVersionsDidChangeNotification;
extern const QString LHCoreOperationDidChangeNotification;
extern const QString LHCoreUpdatesDidChangeNotification;
extern const QString LHUpdateCheckDidFinishNotification;  // "LHUpdateCheckDidFinish"
extern const QString LHUpdateOperationDidChangeNotification;
extern const QString LHUpdateInterruptedOfferNotification;
extern const QString LHTrackerDidChangeNotification;
extern const QString LHTrackerStorageNoticeNotification;
extern const QString LHThemeDidChangeNotification;
extern const QString LHVHostRowClosingPortsDidChangeNotification;  // "LHVHostRowClosingPortsDidChange"

// userInfo key of LHActionMessageNotification present only on background messages.
extern const QString LHActionMessageBackgroundKey;
