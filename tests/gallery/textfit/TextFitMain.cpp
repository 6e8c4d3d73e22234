// norba-gallery-textfit [--short-screen] LANGUAGE [VIEW...]: builds every view of the gallery (or the
// named ones) in that interface language, under that language's locale so that the system sets it
// in the fonts a reader of it gets, and lists each text that does not fit where it is drawn, each
// path drawn out of its order, each row of buttons of unequal heights, each button shorter than in
// English and each window too big for a 1280 by 800 screen with a panel (with --short-screen, a
// 1024 by 600 one); exits 1 when there is one, and when the English heights cannot be measured.
// norba-gallery-textfit --button-heights LANGUAGE [VIEW...] lists each view's buttons and heights
// instead, one "view<TAB>button<TAB>height" a line: the English figures the other languages are
// held to.
#include "LHGallery.h"
#include "LHLayoutFit.h"
#include "LHTextFit.h"

#include "foundation/LHTheme.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

void printButtonHeights(const QString& view, QWidget* widget)
{
    for (const LHLayoutFit::ButtonHeight& button : LHLayoutFit::buttonHeights(widget))
        std::printf("%s\t%s\t%d\n", qPrintable(view), qPrintable(button.path), button.height);
}

// The layout of one view: its button rows, its buttons against English (when measured), its size
// on the screen.
QList<LHTextFitFinding> layoutFindings(QWidget* widget, const std::optional<LHLayoutFit::ViewButtons>& english,
                                       const QString& view, const QSize& screen)
{
    QList<LHTextFitFinding> findings = LHLayoutFit::checkButtonRows(widget);
    if (english)
        findings += LHLayoutFit::checkNotShorterThan(widget, english->value(view));
    findings += LHLayoutFit::checkWithinScreen(widget, screen);
    return findings;
}

}  // namespace

int main(int argc, char** argv)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int first = 1;
    const bool heightsOnly = argc > first && qstrcmp(argv[first], "--button-heights") == 0;
    if (heightsOnly)
        ++first;
    const bool shortScreen = !heightsOnly && argc > first && qstrcmp(argv[first], "--short-screen") == 0;
    if (shortScreen)
        ++first;
    if (argc <= first) {
        std::fprintf(stderr, "usage: norba-gallery-textfit [--button-heights | --short-screen] LANGUAGE [VIEW...]\n");
        return 2;
    }
    const char* language = argv[first];
    const QSize screen = shortScreen ? LHLayoutFit::kShortScreenAvailable : LHLayoutFit::kSmallScreenAvailable;
    LHGallery::useScreen(screen.width(), screen.height());
    LHGallery::useLocaleOf(language);
    QApplication app(argc, argv);

    QTemporaryDir home;
    if (!LHGallery::setUp(home, QString::fromLocal8Bit(language)))
        return 1;
    QStringList only;
    for (int i = first + 1; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    // The buttons of the views in English, measured by this program run in English, in the English
    // locale and its fonts, exactly as the English check sees them.
    std::optional<LHLayoutFit::ViewButtons> english;
    if (!heightsOnly && qstrcmp(language, "en") != 0) {
        english = LHLayoutFit::measuredButtonHeights(
            QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--button-heights"), QStringLiteral("en")} + only,
            environment);
        if (!english) {
            std::fprintf(stderr, "the English button heights could not be measured, so no button can be held to them\n");
            return 1;
        }
    }

    // The theme changes colours only; the fonts, and so the room texts need, are the same in both.
    LHTheme::setPreference(1);
    const LHTextFit fit(LHTextFit::interfaceTexts());
    int views = 0, clipped = 0;
    for (const LHGalleryView& view : LHGallery::views()) {
        if (!only.isEmpty() && !only.contains(view.name))
            continue;
        ++views;
        const std::unique_ptr<QWidget> widget = LHGallery::show(view);
        if (heightsOnly) {
            printButtonHeights(view.name, widget.get());
            continue;
        }
        const QList<LHTextFitFinding> findings =
            fit.check(widget.get()) + layoutFindings(widget.get(), english, view.name, screen);
        for (const LHTextFitFinding& finding : findings) {
            std::printf("%s [%s] %s\n", qPrintable(view.name), language, qPrintable(finding.describe()));
            ++clipped;
        }
    }
    if (views == 0) {
        std::fprintf(stderr, "no such view\n");
        return 2;
    }
    if (!heightsOnly)
        std::printf("%d views, %d findings\n", views, clipped);
    return clipped == 0 ? 0 : 1;
}
