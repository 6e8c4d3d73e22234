#pragma once

// What the timer section and history window tests share: alerts answered by the test, clicks on
// the program's own buttons, and texts of the labels.
#include "tracking/TrackingFixture.h"

#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHStrings.h"
#include "tracking/ui/LHTrackingLabel.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <deque>

// Answers each alert with the next queued button index (-1: dismissed without a button), after
// typing the queued text into the alert's text field when it has one; records what was shown.
class AnsweringAlerts : public LHAlertRunner {
public:
    struct Answer {
        int button = 0;
        QString typed;
    };
    struct Shown {
        QString title;
        QString informativeText;
        QStringList buttons;
        bool sheet = false;
        bool hadTextField = false;
    };

    void runModal(QMessageBox* alert) override { answer(alert, false); }
    void beginSheet(QMessageBox* alert, QWidget*, std::function<void()> completion) override
    {
        answer(alert, true);
        completion();
    }

    std::deque<Answer> answers;
    QList<Shown> shown;

private:
    void answer(QMessageBox* alert, bool sheet)
    {
        Shown record{alert->text(), alert->informativeText(), {}, sheet, false};
        const Answer next = answers.empty() ? Answer{} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        if (auto* field = alert->findChild<QLineEdit*>()) {
            record.hadTextField = true;
            field->setText(next.typed);
        }
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : alert->buttons()) {
            const int index = button->property("norbaButtonIndex").toInt();
            record.buttons.insert(std::min<qsizetype>(index, record.buttons.size()), button->text());
            if (index == next.button)
                chosen = button;
        }
        shown.append(record);
        if (chosen)
            chosen->click();
    }
};

class TrackingViewsTest : public TrackingTest {
protected:
    void SetUp() override
    {
        TrackingTest::SetUp();
        LHAlerts::setRunner(m_alerts);
    }
    void TearDown() override
    {
        LHAlerts::setRunner(nullptr);
        flushDeletes();
        TrackingTest::TearDown();
    }

    static void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    static QString L(const char* key) { return LHLocalized(QString::fromLatin1(key)); }

    static QString textOf(QWidget* widget)
    {
        auto* label = dynamic_cast<LHTextLabel*>(widget);
        return label ? label->text() : QString();
    }
    // The widgets of a layout, in order.
    static QList<QWidget*> widgetsOf(QBoxLayout* stack)
    {
        QList<QWidget*> widgets;
        for (int i = 0; i < stack->count(); ++i) {
            if (QWidget* widget = stack->itemAt(i)->widget())
                widgets.append(widget);
        }
        return widgets;
    }

    QDateTime at(int hour, int minute, int dayOffset = 0) const
    {
        return QDateTime(QDate(2026, 5, 13).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
    }

    std::shared_ptr<AnsweringAlerts> m_alerts = std::make_shared<AnsweringAlerts>();
};
