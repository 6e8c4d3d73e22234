/*
 * Stores the quit guard's refusal hooks and the installed quit, relaunch and launcher handlers in
 * one function-local static state, without locking.
 */
#include "platform/LHQuit.h"

#include <utility>

namespace {

struct State {
    LHQuit::Refusals refusals;
    std::function<bool()> quit;
    std::function<bool()> relaunch;
    std::function<bool()> launcher;
};

State& state()
{
    static State s;
    return s;
}

}  // namespace

namespace LHQuit {

Refusals& refusals()
{
    return state().refusals;
}

bool request()
{
    // Until the delegate installs its handler nothing quits and false is returned; relaunch and
    // launchNewInstance behave the same way.
    return state().quit ? state().quit() : false;
}

bool relaunch()
{
    return state().relaunch ? state().relaunch() : false;
}

void setHandlers(std::function<bool()> quit, std::function<bool()> relaunchHandler)
{
    state().quit = std::move(quit);
    state().relaunch = std::move(relaunchHandler);
}

void setInstanceLauncher(std::function<bool()> launcher)
{
    state().launcher = std::move(launcher);
}

bool launchNewInstance()
{
    return state().launcher ? state().launcher() : false;
}

}  // namespace LHQuit
