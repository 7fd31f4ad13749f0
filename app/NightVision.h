#pragma once

#include <QPalette>
#include <QPixmap>

// Night vision: red on black, with no green or blue anywhere, so that an
// observer's eyes stay dark-adapted. Every role of the palette, in every
// state, is a shade of red; disabled text is a darker red that stays
// readable.
QPalette NightVisionPalette();

// The link's colour in either mode, as a style sheet.
QString LinkStyle(bool NightVision);

// A picture in reds only: each pixel's brightest colour becomes its red.
QPixmap RedOnly(const QPixmap& Picture);

// Turns the whole application red on black, every dialog included, or back
// to the colours it had before.
void SetApplicationNightVision(bool On);
// Whether night vision is on, for what draws its own colours (the error
// display's icon).
bool NightVisionActive();
