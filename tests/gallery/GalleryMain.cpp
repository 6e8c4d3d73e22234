// norba-gallery OUTDIR [LANGUAGE]: renders every registered view offscreen, in the dark and the light
// theme, to OUTDIR/<view>-<theme>.png; with a language code ("it", "ja", "ur"...) in that language,
// right to left where it is written so.
#include "LHGallery.h"

#include "foundation/LHTheme.h"
#include "foundation/ui/LHInterfaceStyle.h"
#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"

#include <QApplication>
#include <QIcon>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: norba-gallery OUTDIR [LANGUAGE]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NORBA"));
    QApplication::setApplicationDisplayName(QStringLiteral("NORBA"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/norba.svg")));

    // The theme choice is stored as the user's preference: keep it away from the real defaults.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(name, home.path().toUtf8());
    LHDefaults::setFolderForTesting(home.path());

    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    if (argc == 3)
        LHSetInterfaceLanguageForTesting(QString::fromLocal8Bit(argv[2]));
    // The language's direction, set again before each view: a view of its own direction puts back
    // what it found only when it is deleted.
    const Qt::LayoutDirection direction = LHInterfaceIsRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;

    LHApplyInterfaceStyle();
    int failures = 0;
    const struct {
        qint64 preference;
        const char* suffix;
    } themes[] = {{1, "dark"}, {2, "light"}};
    for (const auto& theme : themes) {
        LHTheme::setPreference(theme.preference);
        for (const LHGalleryView& view : LHGallery::views()) {
            QApplication::setLayoutDirection(direction);
            std::unique_ptr<QWidget> widget(view.make());
            widget->setAttribute(Qt::WA_DontShowOnScreen);
            widget->show();
            QApplication::processEvents();
            const QString path = out.filePath(view.name + QLatin1Char('-') + QLatin1String(theme.suffix)
                                              + QStringLiteral(".png"));
            if (widget->grab().save(path, "PNG")) {
                std::printf("%s\n", qPrintable(path));
            } else {
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
