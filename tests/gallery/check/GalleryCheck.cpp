// norba-gallery-check DIR NAME...: every NAME.png must exist in DIR, and every PNG in DIR must be a
// readable, non-blank image of a sensible size.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>

#include <cstdio>

namespace {

// A side under 40 or over 4000 pixels fails, so 30 by 200 fails and 40 by 4000 passes.
const int kMinSide = 40;
const int kMaxSide = 4000;

// The tests run in order (file present and non-empty, readable as PNG, size, colours), and the
// first failure prints a message and returns false.
bool checkImage(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0) {
        std::fprintf(stderr, "missing or empty: %s\n", qPrintable(path));
        return false;
    }
    QImage image;
    if (!image.load(path, "PNG")) {
        std::fprintf(stderr, "not a PNG image: %s\n", qPrintable(path));
        return false;
    }
    if (image.width() < kMinSide || image.height() < kMinSide || image.width() > kMaxSide
        || image.height() > kMaxSide) {
        std::fprintf(stderr, "odd size %dx%d: %s\n", image.width(), image.height(), qPrintable(path));
        return false;
    }
    // A view drawn at all has more than one colour.
    QSet<QRgb> colours;
    // Samples every second pixel and stops at the second distinct colour, so a drawn view usually
    // costs only a few reads.
    for (int y = 0; y < image.height() && colours.size() < 2; y += 2)
        for (int x = 0; x < image.width() && colours.size() < 2; x += 2)
            colours.insert(image.pixel(x, y));
    if (colours.size() < 2) {
        std::fprintf(stderr, "blank image: %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means bad usage, 1 means any failed check, and 0 means all passed.
    if (argc < 2) {
        std::fprintf(stderr, "usage: norba-gallery-check DIR NAME...\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    // A missing name does not stop the run, so all absent views are reported at once.
    for (int i = 2; i < argc; ++i) {
        const QString path = dir.filePath(QString::fromLocal8Bit(argv[i]) + QStringLiteral(".png"));
        if (!QFileInfo::exists(path)) {
            std::fprintf(stderr, "expected view not written: %s\n", qPrintable(path));
            ok = false;
        }
    }
    const QStringList pngs = dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    if (pngs.isEmpty()) {
        std::fprintf(stderr, "no images in %s\n", qPrintable(dir.path()));
        ok = false;
    }
    for (const QString& name : pngs)
        ok = checkImage(dir.filePath(name)) && ok;
    std::printf("%lld images checked\n", static_cast<long long>(pngs.size()));
    return ok ? 0 : 1;
}
