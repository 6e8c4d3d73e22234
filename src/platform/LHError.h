#pragma once

#include <QString>

// A failure as a value: domain, code and an English or localized description.
struct LHError {
    QString domain;
    long code = 0;
    QString description;

    bool operator==(const LHError&) const = default;
};
