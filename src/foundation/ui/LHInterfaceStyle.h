#pragma once

// Gives the application its look: Qt's Fusion style coloured with the theme's palettes, with the
// stored appearance preference applied. Called once at start-up, before any window is built.
void LHApplyInterfaceStyle();

class QStyle;
// The style LHApplyInterfaceStyle sets, new; the caller owns it. Its push buttons are as tall as a
// line holding every letter of the interface language's texts, and never shorter than LHButton.
QStyle* LHNewInterfaceStyle();
