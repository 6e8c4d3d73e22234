#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The whole contents of a small file: only when the path itself (a final link is not followed)
// is a regular file of at most `maxBytes` bytes. Read through one descriptor, so that the file
// checked is the file read.
std::optional<QByteArray> LHReadSmallRegularFile(const QString& path, qint64 maxBytes);

// Whether the path itself (a final link is not followed) is a regular file.
bool LHIsRegularFileNoFollow(const QString& path);

// The fully resolved path of an existing directory, every link followed, or null.
QString LHRealDirectory(const QString& path);
