#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// What the update window shows at one moment; the controller decides it, the view only draws it.
struct LHUpdateWindowContent {
    QString title;
    QString body;
    QString detail;
    QString primaryTitle;    // null: the button is hidden
    QString secondaryTitle;  // null: the button is hidden
    bool secondaryEnabled = true;
    bool progressVisible = false;
    bool progressIndeterminate = false;
    double progressPercent = 0;
};

// The update window's widgets: a 500 by 340 window with a wrapping title, a scrolling body,
// a progress bar, a wrapping detail line and two buttons (Return and Escape), laid out by hand and
// mirrored in a right-to-left interface. Title, detail and buttons take the room their texts need in
// the interface language, at the body's expense (the window grows taller only when the body would
// be left too small). Every text is shown as plain text: the body and detail
// carry the engine's and the server's own sentences.
class LHUpdateWindowView : public QWidget {
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 340;

    LHUpdateWindowView();

    void render(const LHUpdateWindowContent& content);
    // The background and the three text colours of the appearance now in force.
    void applyTheme();
    // Lays the views out again for the interface's direction and the texts now shown.
    void layOut();

    std::function<void()> onPrimary;
    std::function<void()> onSecondary;
    std::function<void()> onClose;  // the window is being closed by the user or the system

    QLabel* titleLabel() const { return m_title; }
    QPlainTextEdit* bodyView() const { return m_body; }
    QLabel* detailLabel() const { return m_detail; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* secondaryButton() const { return m_secondary; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_secondary = nullptr;
};
