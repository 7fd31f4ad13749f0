#pragma once

#include <QIcon>
#include <QPalette>
#include <QPixmap>

class QFileDialog;

// Night vision: red on black, with no green or blue anywhere, so that an
// observer's eyes stay dark-adapted. Every role of the palette, in every
// state, is a shade of red; disabled text is a darker red that stays
// readable.
QPalette NightVisionPalette();

// The link's colour in either mode, as a style sheet.
QString LinkStyle(bool NightVision);

// A picture in reds only: each pixel's brightest colour becomes its red.
QPixmap RedOnly(const QPixmap& Picture);
// An icon drawn in reds only, at every size and in every mode.
QIcon RedOnly(const QIcon& Icon);

// Turns the whole application red on black, every dialog included, or back
// to the colours it had before. Beside the palette, a style over the
// application's own draws every icon that widgets and dialogs show (the
// style's, the desktop theme's, the files') in reds, and the text cursor in
// red: the toolkit draws it by inverting what is under it, which on a dark
// red field is a near-white line.
void SetApplicationNightVision(bool On);
// Readies a file dialog before it is shown: in night vision the toolkit's
// own, which the palette and the style reach, in place of the desktop's.
void PrepareFileDialog(QFileDialog& Dialog);
