#include "app/LHSegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

LHSegmentedControl::LHSegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels.at(i), this);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        group->addButton(button, i);
        layout->addWidget(button, 1);
        m_segments.append(button);
    }
    connect(group, &QButtonGroup::idClicked, this, [this](int index) {
        if (m_onChange)
            m_onChange(index);
    });
}

int LHSegmentedControl::selectedSegment() const
{
    for (int i = 0; i < m_segments.size(); ++i)
        if (m_segments.at(i)->isChecked())
            return i;
    return -1;
}

void LHSegmentedControl::setSelectedSegment(int index)
{
    if (QPushButton* button = m_segments.value(index))
        button->setChecked(true);
}
