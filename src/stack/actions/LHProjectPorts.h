#pragma once

#include <QSet>
#include <QString>

// The ports an Apache configuration text already claims, for choosing and checking a project's port.
// Commented-out directives count: a disabled project keeps its port.

// Adds the port of every Listen directive (also one continued over several lines with backslashes,
// and one naming an address or host before the port). A null or empty text adds nothing.
void LHAddListenPorts(const QString& text, QSet<int>& ports);

// Adds every port named on a `<VirtualHost` opening line: each ":" followed by 1 to 5 digits.
void LHAddVirtualHostPorts(const QString& text, QSet<int>& ports);
