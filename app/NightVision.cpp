/*
 * Switches the whole application between its ordinary palette and a red-on-black one, and supplies
 * the link style and the picture filter that go with it. Two file-level variables hold the state:
 * the mode's flag and the palette to go back to. SetApplicationNightVision writes both and
 * NightVisionActive reads the flag, while the palette, link and picture functions depend on their
 * arguments alone.
 */
#include "app/NightVision.h"

#include <QApplication>
#include <QImage>
#include <QString>

#include <algorithm>

namespace {

bool active = false;
// Taken afresh at each switch from off to on, so a palette changed during the day is the one that
// comes back.
QPalette dayPalette;

} // namespace

QPalette NightVisionPalette()
{
    const QColor black(0, 0, 0);
    const QColor text(220, 0, 0);
    const QColor dimText(120, 0, 0);
    const QColor button(28, 0, 0);
    const QColor base(20, 0, 0);
    const QColor highlight(110, 0, 0);

    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, black);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, button);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, QColor(255, 0, 0));
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, QColor(255, 0, 0));
        palette.setColor(group, QPalette::PlaceholderText, dimText);
        palette.setColor(group, QPalette::ToolTipBase, button);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Link, text);
        palette.setColor(group, QPalette::LinkVisited, dimText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, black);
    palette.setColor(QPalette::Disabled, QPalette::Base, black);
    palette.setColor(QPalette::Disabled, QPalette::AlternateBase, black);
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(16, 0, 0));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(60, 0, 0));
    palette.setColor(QPalette::Disabled, QPalette::ToolTipBase, button);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText,
          QPalette::PlaceholderText, QPalette::ToolTipText, QPalette::Link, QPalette::LinkVisited,
          QPalette::BrightText})
        palette.setColor(QPalette::Disabled, role, dimText);
    // The shades the style draws frames and bevels with.
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Light, QColor(90, 0, 0));
        palette.setColor(group, QPalette::Midlight, QColor(50, 0, 0));
        palette.setColor(group, QPalette::Mid, QColor(40, 0, 0));
        palette.setColor(group, QPalette::Dark, QColor(30, 0, 0));
        palette.setColor(group, QPalette::Shadow, black);
    }
    return palette;
}

QString LinkStyle(bool NightVision)
{
    return NightVision ? QStringLiteral("color: rgb(220, 0, 0);") : QStringLiteral("color: blue;");
}

QPixmap RedOnly(const QPixmap& Picture)
{
    // ARGB32 holds colours not multiplied by alpha, in 32-bit pixels that can be read as QRgb. The
    // brightest channel is therefore that of the true colour, even at a translucent edge.
    QImage image = Picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A pixel of (40, 200, 90) with alpha 128 becomes (200, 0, 0) with alpha 128.
            const QRgb pixel = line[x];
            line[x] =
                qRgba(std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}), 0, 0, qAlpha(pixel));
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    // With a ratio of 2, a picture 64 pixels wide goes on taking 32 logical pixels.
    result.setDevicePixelRatio(Picture.devicePixelRatio());
    return result;
}

bool NightVisionActive()
{
    return active;
}

void SetApplicationNightVision(bool On)
{
    // Without this return, a second call with On would store the red palette as dayPalette, and
    // the day colours would be lost.
    if (On == active)
        return;
    if (On)
        dayPalette = QApplication::palette();
    // Set before the palette, so that code reacting to the palette change already reads the new
    // mode.
    active = On;
    QApplication::setPalette(On ? NightVisionPalette() : dayPalette);
}
