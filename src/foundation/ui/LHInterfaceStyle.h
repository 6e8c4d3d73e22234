#pragma once

// Gives the application its look: Qt's Fusion style coloured with the theme's palettes, with the
// stored appearance preference applied. Called once at start-up, before any window is built.
void LHApplyInterfaceStyle();
