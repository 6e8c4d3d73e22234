#pragma once

#include <QMap>
#include <QString>

// The root scripts are kept as files of their own beside the code that runs them (shell as .sh,
// Perl as .pl), built into NORBA as resources, so that they read, diff and are checked as what
// they are.

// The text of the built-in script file at `path` (relative to src/stack, such as
// "apache/LHRootChange.sh"); empty when there is none.
QString LHScriptResource(const QString& path);

// `text` with its tokens filled in, in one pass (a value is never searched for tokens itself):
// "@NAME@" with NAME in `words` becomes that value; a line holding only "@NAME@" with NAME in
// `lines` is replaced, line end included, by that value, which brings its own line ends (or is
// empty). Values that come from outside go through LHShellQuote before they get here, unless the
// caller has checked them for the place they go (a comment, a quoted here-document).
QString LHFillScript(const QString& text, const QMap<QString, QString>& words, const QMap<QString, QString>& lines = {});
