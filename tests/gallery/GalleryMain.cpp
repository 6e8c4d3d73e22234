// norba-gallery OUTDIR [LANGUAGE]: renders every registered view offscreen, in the dark and the light
// theme, to OUTDIR/<view>-<theme>.png; with a language code ("it", "ja", "ur"...) in that language,
// right to left where it is written so, in the fonts and formats of that language's locale.
#include "LHGallery.h"

#include "foundation/LHTheme.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A 1280 by 800 screen less a 32-pixel panel, the smallest the program is made for: windows
    // that size themselves to the screen are drawn as they open on it.
    LHGallery::useScreen(1280, 768);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: norba-gallery OUTDIR [LANGUAGE]\n");
        return 2;
    }
    if (argc == 3)
        LHGallery::useLocaleOf(argv[2]);
    QApplication app(argc, argv);

    // The theme choice is stored as the user's preference: keep it away from the real defaults.
    QTemporaryDir home;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    if (!LHGallery::setUp(home, argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString()))
        return 1;

    int failures = 0;
    const struct {
        qint64 preference;
        const char* suffix;
    } themes[] = {{1, "dark"}, {2, "light"}};
    for (const auto& theme : themes) {
        LHTheme::setPreference(theme.preference);
        for (const LHGalleryView& view : LHGallery::views()) {
            const std::unique_ptr<QWidget> widget = LHGallery::show(view);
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
