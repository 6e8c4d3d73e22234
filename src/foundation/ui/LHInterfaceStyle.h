#pragma once

class QStyle;

// Gives the application its look: Qt's Fusion style coloured with the theme's palettes, with the
// stored appearance preference applied, and the interface font of the interface language
// (LHTheme::interfaceFont); what is copied from it leaves the marks that order its lines behind
// (LHKeepDirectionMarksOffTheClipboard). Called once at start-up, before any window is built.
void LHApplyInterfaceStyle();

// A new instance of the program's style (the caller owns it): Fusion, drawing every text of a
// standard widget (labels, buttons, check boxes) in its widget's direction, which is the
// interface's, whatever script the text begins with; its push buttons are as tall as a line holding
// every letter of the interface language's texts, and never shorter than LHButton.
QStyle* LHCreateInterfaceStyle();
