#pragma once

#include <memory>

// How long the user has been away from keyboard and mouse, in seconds.
class LHIdleSource {
public:
    virtual ~LHIdleSource() = default;
    virtual double idleSeconds() = 0;

    // The desktop's source: GNOME's idle monitor, then the freedesktop screen saver, then the
    // XScreenSaver extension under X11; 0 (never idle) when none answers.
    static std::unique_ptr<LHIdleSource> system();
};
