#include "LHGallery.h"

#include "foundation/ui/LHInterfaceStyle.h"
#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QWidget>

#include <algorithm>

namespace {

std::vector<LHGalleryView>& registry()
{
    static std::vector<LHGalleryView> views;
    return views;
}

}  // namespace

bool LHGallery::add(const QString& name, std::function<QWidget*()> make)
{
    registry().push_back({name, std::move(make)});
    return true;
}

std::vector<LHGalleryView> LHGallery::views()
{
    std::vector<LHGalleryView> views = registry();
    std::sort(views.begin(), views.end(), [](const LHGalleryView& a, const LHGalleryView& b) { return a.name < b.name; });
    return views;
}

void LHGallery::useLocaleOf(const char* language)
{
    static const struct {
        const char* language;
        const char* locale;
    } locales[] = {{"de", "de_DE"}, {"en", "en_US"}, {"es", "es_ES"},      {"fr", "fr_FR"},      {"hu", "hu_HU"},
                   {"it", "it_IT"}, {"ja", "ja_JP"}, {"pl", "pl_PL"},      {"pt-BR", "pt_BR"},   {"ro", "ro_RO"},
                   {"ru", "ru_RU"}, {"tr", "tr_TR"}, {"ur", "ur_PK"},      {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}};
    for (const auto& entry : locales) {
        if (qstrcmp(entry.language, language) != 0)
            continue;
        // Fontconfig takes its default language from these, Qt its system locale: the interface
        // font of an Urdu desktop is not the one of an English one.
        const QByteArray locale = QByteArray(entry.locale) + ".UTF-8";
        qputenv("LC_ALL", locale);
        qputenv("LANG", locale);
        qputenv("LANGUAGE", entry.locale);
        return;
    }
}

bool LHGallery::setUp(const QTemporaryDir& home, const QString& language)
{
    if (!home.isValid())
        return false;
    QApplication::setApplicationName(QStringLiteral("NORBA"));
    QApplication::setApplicationDisplayName(QStringLiteral("NORBA"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/norba.svg")));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(name, home.path().toUtf8());
    // The views' scratch stacks live as long as the program, some past its end: inside the home
    // folder they go with it.
    const QString scratch = home.path() + QStringLiteral("/tmp");
    if (!QDir().mkpath(scratch))
        return false;
    qputenv("TMPDIR", scratch.toUtf8());
    LHDefaults::setFolderForTesting(home.path());
    if (!language.isNull())
        LHSetInterfaceLanguageForTesting(language);
    LHApplyInterfaceStyle();
    return true;
}

std::unique_ptr<QWidget> LHGallery::show(const LHGalleryView& view)
{
    // The language's direction, set again before each view: a view of its own direction puts back
    // what it found only when it is deleted.
    QApplication::setLayoutDirection(LHInterfaceIsRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    std::unique_ptr<QWidget> widget(view.make());
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->show();
    QApplication::processEvents();
    return widget;
}

void LHGallery::useScreen(int width, int height)
{
    // The offscreen platform reads its screens from a file named in its parameters.
    static QTemporaryFile config(QDir::temp().filePath(QStringLiteral("norba-gallery-screen-XXXXXX.json")));
    if (!config.open())
        return;
    config.resize(0);
    const QString screen = QStringLiteral("{\"name\": \"%1\", \"x\": %2, \"y\": 0, \"width\": %3, \"height\": %4, "
                                          "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}");
    config.write(QStringLiteral("{\"screens\": [%1, %2]}")
                     .arg(screen.arg(QStringLiteral("gallery")).arg(0).arg(width).arg(height),
                          screen.arg(QStringLiteral("short")).arg(width).arg(1024).arg(568))
                     .toUtf8());
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
}

QScreen* LHGallery::shortScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        if (screen->name() == QLatin1String("short"))
            return screen;
    return QGuiApplication::primaryScreen();
}
