#include "LHGallery.h"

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
