#pragma once

class QPlainTextEdit;
class QString;

// The marks that keep a path or a server's sentence in its own order inside a right-to-left line
// (LHLeftToRightText) are for drawing only.

// What the program puts on the clipboard or the selection (text selected in an alert or a text view
// and copied) reaches it without those marks. Other programs' clipboard contents are left alone.
// Called once, after the application exists; again changes nothing.
void LHKeepDirectionMarksOffTheClipboard();

// Sets `text` in `view` with each paragraph in its natural direction as Unicode's rule has it: the
// letters inside an isolate do not count, so a paragraph that opens with an isolated path and goes
// on in Urdu runs right to left. Qt's own guess counts them and runs it left to right.
void LHSetPlainTextByParagraph(QPlainTextEdit* view, const QString& text);
