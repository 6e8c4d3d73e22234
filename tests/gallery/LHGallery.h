#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QScreen;
class QTemporaryDir;
class QWidget;

// The gallery's registry of views. Each view is built fresh for each theme, shown offscreen and
// written as <name>-dark.png and <name>-light.png.
struct LHGalleryView {
    QString name;
    std::function<QWidget*()> make;  // the gallery owns and deletes what it returns
};

class LHGallery {
public:
    static bool add(const QString& name, std::function<QWidget*()> make);
    // Before the application exists: the locale of a reader of `language` ("ur" gives ur_PK), so
    // that the fonts the system picks for the interface and the formats of times and dates are
    // those such a user sees. A language it does not know leaves the environment alone.
    static void useLocaleOf(const char* language);
    // Sorted by name.
    static std::vector<LHGalleryView> views();

    // Before the first view, once the application exists: names it, keeps the defaults (the theme is
    // stored as a preference) in `home`, sets the interface language when one is given (null: the
    // system's) and the program's style.
    static bool setUp(const QTemporaryDir& home, const QString& language);
    // A fresh view, shown offscreen in the interface language's direction.
    static std::unique_ptr<QWidget> show(const LHGalleryView& view);

    // Before the application exists: the offscreen platform's first screen, whose whole area is
    // available, of `width` by `height`, the one views are sized for, and beside it a short one of
    // 1024 by 568 (1024 by 600 less a panel), for views that show how a window fits a short screen.
    static void useScreen(int width, int height);
    static QScreen* shortScreen();
};

#define LH_GALLERY_CONCAT_(a, b) a##b
#define LH_GALLERY_CONCAT(a, b) LH_GALLERY_CONCAT_(a, b)

// Registers a view in one line, in any .cpp file of the gallery folder:
//   LH_GALLERY_VIEW("service-rows", [] { return makeServiceRows(); });
#define LH_GALLERY_VIEW(name, ...)                                                          \
    [[maybe_unused]] static const bool LH_GALLERY_CONCAT(lhGalleryView_, __LINE__) = \
        LHGallery::add(QStringLiteral(name), __VA_ARGS__)
