/*
 * Defines the shared notification name strings.
 */
#include "platform/LHNotifications.h"

// Stringizes the identifier, so LHThemeDidChangeNotification holds the text
// "LHThemeDidChangeNotification".
#define LH_NOTE(name) const QString name = QStringLiteral(#name)

LH_NOTE(LHServicesDidChangeNotification);
LH_NOTE(LHActionMessageNotification);
LH_NOTE(LHProjectsMayHaveChangedNotification);
LH_NOTE(LHPhpChoiceDidChangeNotification);
LH_NOTE(LHPhpVersionsDidChangeNotification);
LH_NOTE(LHCoreOperationDidChangeNotification);
LH_NOTE(LHCoreUpdatesDidChangeNotification);
LH_NOTE(LHUpdateOperationDidChangeNotification);
LH_NOTE(LHUpdateInterruptedOfferNotification);
LH_NOTE(LHTrackerDidChangeNotification);
LH_NOTE(LHTrackerStorageNoticeNotification);
LH_NOTE(LHThemeDidChangeNotification);

// This name and the next are spelled out because their text leaves off the Notification suffix.
const QString LHUpdateCheckDidFinishNotification = QStringLiteral("LHUpdateCheckDidFinish");
const QString LHVHostRowClosingPortsDidChangeNotification = QStringLiteral("LHVHostRowClosingPortsDidChange");
// A key inside userInfo, not a notification name.
const QString LHActionMessageBackgroundKey = QStringLiteral("background");
