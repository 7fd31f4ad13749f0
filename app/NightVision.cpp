#include "app/NightVision.h"

#include <QApplication>
#include <QFileDialog>
#include <QIconEngine>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QString>
#include <QStyleOption>

#include <algorithm>
#include <utility>

namespace {

bool active = false;
QPalette dayPalette;

// The red of the text cursor: that of the text.
const QColor cursorRed(220, 0, 0);

// Draws an icon in reds only, whatever it was made from.
class TRedIconEngine : public QIconEngine {
public:
    explicit TRedIconEngine(QIcon Icon)
        : FIcon(std::move(Icon))
    {}

    void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State State) override
    {
        const qreal scale =
            Painter->device() != nullptr ? Painter->device()->devicePixelRatioF() : 1;
        Painter->drawPixmap(Rect, scaledPixmap(Rect.size(), Mode, State, scale));
    }
    QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override
    {
        return RedOnly(FIcon.pixmap(Size, Mode, State));
    }
    QPixmap scaledPixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State,
                         qreal Scale) override
    {
        return RedOnly(FIcon.pixmap(Size, Scale, Mode, State));
    }
    QSize actualSize(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override
    {
        return FIcon.actualSize(Size, Mode, State);
    }
    QList<QSize> availableSizes(QIcon::Mode Mode, QIcon::State State) override
    {
        return FIcon.availableSizes(Mode, State);
    }
    bool isNull() override { return FIcon.isNull(); }
    QString key() const override { return QStringLiteral("TRedIconEngine"); }
    QIconEngine* clone() const override { return new TRedIconEngine(FIcon); }

private:
    QIcon FIcon;
};

// Over the application's own style, and like it by day. In night vision it
// hands every icon on in reds: those the style makes (message boxes, dialog
// buttons, the file dialog's tools) and those that reach it in the options
// of what it draws (files, folders, menus, a desktop theme's). The text
// cursor, which the toolkit draws by inverting the field under it, gets no
// width, and a red line is drawn in its place.
class TNightVisionStyle : public QProxyStyle {
public:
    explicit TNightVisionStyle(QStyle* Day)
        : QProxyStyle(Day)
    {}

    QIcon standardIcon(StandardPixmap Icon, const QStyleOption* Option,
                       const QWidget* Widget) const override
    {
        const QIcon icon = QProxyStyle::standardIcon(Icon, Option, Widget);
        return active ? RedOnly(icon) : icon;
    }
    QPixmap standardPixmap(StandardPixmap Picture, const QStyleOption* Option,
                           const QWidget* Widget) const override
    {
        const QPixmap picture = QProxyStyle::standardPixmap(Picture, Option, Widget);
        return active ? RedOnly(picture) : picture;
    }
    QPixmap generatedIconPixmap(QIcon::Mode Mode, const QPixmap& Picture,
                                const QStyleOption* Option) const override
    {
        const QPixmap picture = QProxyStyle::generatedIconPixmap(Mode, Picture, Option);
        return active ? RedOnly(picture) : picture;
    }

    void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget) const override
    {
        if (!active) {
            QProxyStyle::drawControl(Element, Option, Painter, Widget);
            return;
        }
        // Drawn with lines of translucent white, which on dark reds are
        // greys: drawn aside and turned red.
        if (Element == CE_HeaderSection || Element == CE_Splitter || Element == CE_SizeGrip) {
            drawInReds(Painter, Option->rect, [&](QPainter* Aside) {
                QProxyStyle::drawControl(Element, Option, Aside, Widget);
            });
            return;
        }
        if (withRedIcon<QStyleOptionButton>(Element, Option, Painter, Widget,
                                            &QStyleOptionButton::icon) ||
            withRedIcon<QStyleOptionToolButton>(Element, Option, Painter, Widget,
                                                &QStyleOptionToolButton::icon) ||
            withRedIcon<QStyleOptionViewItem>(Element, Option, Painter, Widget,
                                              &QStyleOptionViewItem::icon) ||
            withRedIcon<QStyleOptionMenuItem>(Element, Option, Painter, Widget,
                                              &QStyleOptionMenuItem::icon) ||
            withRedIcon<QStyleOptionComboBox>(Element, Option, Painter, Widget,
                                              &QStyleOptionComboBox::currentIcon) ||
            withRedIcon<QStyleOptionTab>(Element, Option, Painter, Widget,
                                         &QStyleOptionTab::icon) ||
            withRedIcon<QStyleOptionHeader>(Element, Option, Painter, Widget,
                                            &QStyleOptionHeader::icon))
            return;
        QProxyStyle::drawControl(Element, Option, Painter, Widget);
    }

    int pixelMetric(PixelMetric Metric, const QStyleOption* Option,
                    const QWidget* Widget) const override
    {
        if (active && Metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(Metric, Option, Widget);
    }

    void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                       const QWidget* Widget) const override
    {
        QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
        if (!active || Element != PE_PanelLineEdit)
            return;
        const auto* field = qobject_cast<const QLineEdit*>(Widget);
        if (field == nullptr || !field->hasFocus() || field->isReadOnly() ||
            field->hasSelectedText())
            return;
        // The field's cursor rectangle reaches five pixels left of the
        // cursor and as far right of it, for what the cursor repaints.
        const QRect around = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        Painter->fillRect(QRect(around.left() + 5, around.top(), 1, around.height()), cursorRed);
    }

private:
    // Draws into a picture of the rectangle, then the picture in reds.
    template <typename TDraw>
    static void drawInReds(QPainter* Painter, const QRect& Rect, const TDraw& Draw)
    {
        if (Rect.isEmpty())
            return;
        const qreal scale =
            Painter->device() != nullptr ? Painter->device()->devicePixelRatioF() : 1;
        QImage aside(Rect.size() * scale, QImage::Format_ARGB32_Premultiplied);
        aside.setDevicePixelRatio(scale);
        aside.fill(Qt::transparent);
        {
            QPainter painter(&aside);
            painter.setRenderHints(Painter->renderHints());
            painter.translate(-Rect.topLeft());
            Draw(&painter);
        }
        Painter->drawPixmap(Rect.topLeft(), RedOnly(QPixmap::fromImage(aside)));
    }

    // Draws the element with the option's icon in reds, when the option is of
    // that kind and has one.
    template <typename TOption, typename TIcon>
    bool withRedIcon(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget, TIcon TOption::*Icon) const
    {
        const auto* given = qstyleoption_cast<const TOption*>(Option);
        if (given == nullptr || (given->*Icon).isNull())
            return false;
        TOption red(*given);
        red.*Icon = RedOnly(given->*Icon);
        QProxyStyle::drawControl(Element, &red, Painter, Widget);
        return true;
    }
};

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
    QImage image = Picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            line[x] =
                qRgba(std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}), 0, 0, qAlpha(pixel));
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(Picture.devicePixelRatio());
    return result;
}

QIcon RedOnly(const QIcon& Icon)
{
    if (Icon.isNull())
        return Icon;
    return QIcon(new TRedIconEngine(Icon));
}

void SetApplicationNightVision(bool On)
{
    if (On == active)
        return;
    if (On) {
        dayPalette = QApplication::palette();
        // Once over the application's style, it stays: by day it changes
        // nothing.
        if (dynamic_cast<TNightVisionStyle*>(QApplication::style()) == nullptr)
            QApplication::setStyle(new TNightVisionStyle(QApplication::style()));
    }
    active = On;
    QApplication::setPalette(On ? NightVisionPalette() : dayPalette);
}

void PrepareFileDialog(QFileDialog& Dialog)
{
    if (active)
        Dialog.setOption(QFileDialog::DontUseNativeDialog);
}
