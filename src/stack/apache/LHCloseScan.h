#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The strict reading of Apache files behind the port-closing editor: it accepts only a narrow,
// well-formed subset of directives and fails on every form it does not understand.

// An active (not commented-out) <VirtualHost> block.
struct LHActiveBlock {
    qsizetype open = 0;   // physical line of the opening tag
    qsizetype close = 0;  // last physical line of the closing tag
    QList<int> ports;     // one per address of the tag; -1 for an address without a numeric port
    bool insideIf = false;
};

// An active Listen directive.
struct LHActiveListen {
    qsizetype line = 0;
    int port = 0;
    bool insideIf = false;
};

struct LHCloseScanResult {
    bool ok = true;
    QList<LHActiveBlock> blocks;
    QList<LHActiveListen> listens;
};

LHCloseScanResult LHCloseScan(const QList<QStringView>& physicalLines);
LHCloseScanResult LHCloseScan(const QStringList& physicalLines);

// A control character other than tab and line feed, DEL, or a carriage return that neither ends
// the text nor stands before a line feed.
bool LHCloseHasStrayControl(const QString& text);

const QRegularExpression& LHStrictListenPort();
const QRegularExpression& LHStrictVirtualHostPorts();
