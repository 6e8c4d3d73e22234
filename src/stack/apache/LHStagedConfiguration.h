#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Whole-file replacement of the stack's Apache configuration and certificate: the new contents
// are staged in a private folder of the user and a root script installs each file only when its
// copy has the digest computed here, backs every target up, syntax-tests Apache, restarts it with
// proof and puts the old files back when a step fails.

// The files that may be replaced, relative to the stack root.
QStringList LHInstallableConfiguration();

struct LHStagedScript {
    QString script;
    QString folder;                  // the staging folder
    QMap<QString, QString> staged;   // target path -> staged copy
};

// Checks the map (only the allowed files, in standard form, non-empty contents), stages it and
// builds the root script; nullopt when refused or when staging failed (nothing is left behind).
std::optional<LHStagedScript> LHStageConfiguration(const QMap<QString, QByteArray>& contents);

// Removes the staging folders of this user that a NORBA killed during a change left behind.
void LHRemoveLeftStagingFolders();

// 2 Apache runs but the restart is unverified, 1 success, 0 anything else. Callers test the failure
// markers first.
int LHScriptOutcomeOf(const QString& output);
// The note of an unverified restart, joined into one message.
QString LHUnverifiedMessage(const QString& output);
