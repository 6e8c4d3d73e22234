// Switching the PHP handler of a virtual host: a pure edit of the virtual-host file's text.
#include "stack/apache/LHVirtualHost.h"

#include "stack/apache/LHApacheText.h"

#include <algorithm>

std::optional<QString> LHVirtualHost::configuration(const QString& text, const QString& settingPhp, int forPort)
{
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    const QList<QStringView> handlerLines = QStringView(settingPhp).split(u'\n', Qt::SkipEmptyParts);
    QList<QStringView> output;
    output.reserve(lines.size() + handlerLines.size());
    QList<QStringView> held;                    // comment lines directly above a FilesMatch section
    std::optional<QList<QStringView>> section;  // an open FilesMatch section of the target block
    bool target = false;
    bool changed = false;

    for (const QStringView line : lines) {
        const QStringView t = LHTrimWhite(line);
        if (section) {
            section->append(line);
            if (LHStartsWithLower(t, QLatin1String("</filesmatch"))) {
                const bool php = std::any_of(section->cbegin(), section->cend(), [](QStringView l) {
                    return l.contains(QLatin1String("proxy:unix:"));
                });
                if (php) {
                    changed = true;
                } else {
                    output.append(held);
                    output.append(*section);
                }
                held.clear();
                section.reset();
            }
            continue;
        }
        if (target) {
            if (LHStartsWithLower(t, QLatin1String("<filesmatch"))) {
                section = QList<QStringView>{line};
                continue;
            }
            if (t.startsWith(u'#')) {
                held.append(line);
                continue;
            }
        }
        output.append(held);
        held.clear();
        if (LHStartsWithLower(t, QLatin1String("<virtualhost"))) {
            const std::optional<int> port = LHPortOfVirtualHostLine(t);
            target = port && *port == forPort;
        } else if (target && LHStartsWithLower(t, QLatin1String("</virtualhost"))) {
            if (!handlerLines.isEmpty()) {
                output.append(handlerLines);
                changed = true;
            }
            target = false;
        }
        output.append(line);
    }
    output.append(held);
    if (section)
        output.append(*section);
    if (!changed)
        return std::nullopt;
    return LHJoinLines(output);
}
