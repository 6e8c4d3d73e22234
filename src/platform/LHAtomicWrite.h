#pragma once

#include "platform/LHError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Replaces the file at `path` with `data` in one step: the bytes go to a temporary file in the same
// folder, reach the disk (fsync), take the file's name (rename) and the folder entry is flushed too.
// A crash at any moment leaves either the old file or the new one, never a mix. nullopt on success.
std::optional<LHError> LHWriteFileAtomically(const QString& path, const QByteArray& data);
