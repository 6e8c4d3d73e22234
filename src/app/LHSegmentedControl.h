#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QPushButton;

// A row of segments of which exactly one is selected (the theme pickers of the main window and the
// setup wizard). Choosing a segment calls `onChange` with its index; setting it does not.
class LHSegmentedControl : public QWidget {
public:
    explicit LHSegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    int selectedSegment() const;
    void setSelectedSegment(int index);
    int segmentCount() const { return static_cast<int>(m_segments.size()); }
    QPushButton* segment(int index) const { return m_segments.value(index); }
    void setOnChange(std::function<void(int)> onChange) { m_onChange = std::move(onChange); }

private:
    QList<QPushButton*> m_segments;
    std::function<void(int)> m_onChange;
};
