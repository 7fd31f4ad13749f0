/*
 * Builds the widget tree of the main window and stores the controls in the TMainForm members that
 * the rest of the class uses. Small helpers create a control, name it and put it at a fixed pixel
 * position in its panel. Box layouts arrange just the big pieces: the column of three panels, the
 * chart beside it and the status bar below. The order matters, since a panel must exist before its
 * controls, and a font must be set before a caption is measured. Qt's parent links own the
 * widgets, so nothing is deleted here, and no signals are connected.
 */
#include "app/MainFmLayout.h"

#include "app/Logo.h"
#include "app/MainFm.h"
#include "app/NightChart.h"
#include "app/NightVision.h"
#include "app/QtText.h"
#include "app/UpDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const WebAddress = "https://lumivar.example";
const char* const NoticeText = "Free software by the Lumivar developers";
// The status bar panel for this text is widened to its measured width, so a longer version needs
// no change in the layout. NoticeText has a fixed 250 pixels instead.
const char* const VersionText = "Version 1.3.2.0";
const char* const CreditText = "Lumivar, the sky quality meter reader";

// The size is in pixels, not points, because the controls around the text are placed in pixels too
// and would not follow a point size that scales with the screen's resolution.
QFont tahoma(int pixels, bool bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Names and positions a control that already has its parent; left and top count from that parent's
// corner. Being a template, it hands back the concrete type, so a call can create, place and
// assign a control in one expression.
template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* panel, const char* name, const char* caption, int left, int top, int width,
              int height)
{
    // Captions are decoded as UTF-8 because some hold characters beyond ASCII, such as the degree
    // sign in Label4. Object names are plain ASCII, so fromLatin1 does for them.
    return place(new QLabel(QString::fromUtf8(caption), panel), name, left, top, width, height);
}

// A label grows to its caption's width in the fonts this system has, which may
// be wider than the ones the layout was drawn with.
void fitCaption(QLabel* caption)
{
    // The drawn width is the lower limit, so a caption grows to the right and does not shrink:
    // LblModel is drawn 53 wide, becomes 60 if its text needs 60, and stays 53 if it needs 48. The
    // size hint depends on the font in force now, so text, font and style must be set before this
    // call.
    caption->resize(std::max(caption->width(), caption->sizeHint().width()), caption->height());
}

// Makes a one-line field. A null hint means no tooltip, which is how the result fields of the
// reading panel are made; text is the initial content.
QLineEdit* edit(QWidget* panel, const char* name, int left, int top, int width, int height,
                const char* hint, const char* text = "")
{
    auto* field =
        place(new QLineEdit(QString::fromUtf8(text), panel), name, left, top, width, height);
    if (hint != nullptr)
        field->setToolTip(QString::fromUtf8(hint));
    return field;
}

QPushButton* button(QWidget* panel, const char* name, const char* caption, int left, int top,
                    int width, int height, const char* hint)
{
    auto* result =
        place(new QPushButton(QString::fromUtf8(caption), panel), name, left, top, width, height);
    result->setToolTip(QString::fromUtf8(hint));
    result->setAutoDefault(false);
    return result;
}

// Serial devices present now that an SQM-LU or SQM-LR may hang on, in name
// order with numbers compared as numbers (ttyUSB2 before ttyUSB10).
QStringList presentSerialDevices()
{
    // The name is kept in two parts, prefix and number, so that the sort can compare the number as
    // a number; path is what the list finally shows.
    struct Device {
        std::string prefix;
        long number;
        std::string path;
    };
    std::vector<Device> devices;
    std::error_code error;
    // With the error_code overload, a /dev that cannot be opened gives an empty range instead of
    // an exception, and the result is then an empty list.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        for (const std::string prefix : {"ttyUSB", "ttyACM"}) {
            // rfind with position 0 tests whether the name starts with the prefix. A name that is
            // just the prefix, without a number, is passed over as well.
            if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size())
                continue;
            const std::string digits = name.substr(prefix.size());
            // Nine digits at most keep std::stol in range even where long has 32 bits: 999999999
            // is below 2147483647. The digit test drops names such as ttyUSB0x, which stol would
            // otherwise accept as 0.
            if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            devices.push_back({prefix, std::stol(digits), entry.path().string()});
        }
    }
    // Prefix first, then number, so ttyACM devices come before ttyUSB ones. A plain comparison of
    // the paths would put ttyUSB10 before ttyUSB2.
    std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.number < b.number;
    });
    QStringList result;
    for (const Device& device : devices)
        result << fromText(device.path);
    return result;
}

} // namespace

// Call this once, on a form that has no layout yet and before any code uses the control members,
// since they are assigned here. Initial values are limited to the few given below, such as the
// timer's 15 and the timeout's 1.
void BuildMainFormLayout(TMainForm& Form)
{
    Form.setObjectName(QStringLiteral("MainForm"));
    Form.setWindowTitle(QStringLiteral("Lumivar"));
    // Set before any child exists: the children inherit this font, and fitCaption measures
    // captions with it while the layout is still being built.
    Form.setFont(tahoma(11));

    // The three panels in a column of their own, the night chart beside
    // them, the status bar under both.
    auto* layout = new QVBoxLayout(&Form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The row has no parent yet; it gets its owner when it is added to the window's layout further
    // down.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    Form.Panels = new QWidget(&Form);
    Form.Panels->setObjectName(QStringLiteral("Panels"));
    auto* panels = new QVBoxLayout(Form.Panels);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(0);

    // Form.ControlPanel, focusable controls in tab order, then the labels.
    Form.ControlPanel = new QWidget(Form.Panels);
    Form.ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
    // The controls in this panel are placed by hand, so the panel has no layout to report a height
    // to the column. The height must therefore be fixed and must clear the lowest control, here
    // the buttons ending at 75 + 25 = 100.
    Form.ControlPanel->setFixedHeight(113);
    Form.CmbModel = place(new QComboBox(Form.ControlPanel), "CmbModel", 12, 32, 121, 21);
    Form.CmbModel->setToolTip(QStringLiteral("Select the model of meter"));
    Form.EdtIP = edit(Form.ControlPanel, "EdtIP", 139, 32, 148, 21,
                      "Enter IP address or domain name of SQM-LE");
    Form.EdtPort =
        edit(Form.ControlPanel, "EdtPort", 293, 32, 92, 21, "Enter TCP port number of SQM-LE");
    Form.CmbComPort = place(new QComboBox(Form.ControlPanel), "CmbComPort", 391, 32, 121, 21);
    Form.CmbComPort->setToolTip(QStringLiteral("Enter serial port name of SQM-LU or SQM-LR"));
    // COM1 to COM16 are listed whether or not they exist; the devices found in /dev follow them.
    for (int i = 1; i <= 16; ++i)
        Form.CmbComPort->addItem(QStringLiteral("COM%1").arg(i));
    Form.CmbComPort->addItems(presentSerialDevices());
    // A combo box selects its first item as soon as one is added. This undoes that, so COM1 does
    // not look like a choice the user made.
    Form.CmbComPort->setCurrentIndex(-1);
    Form.BtnRead = button(Form.ControlPanel, "BtnRead", "Read &Now", 12, 75, 75, 25,
                          "Acquire reading & unit info from SQM");
    Form.BtnReset = button(Form.ControlPanel, "BtnReset", "Re&set", 95, 75, 65, 25,
                           "Disconnect from SQM and clear readings on this window");
    Form.BtnTimer = button(Form.ControlPanel, "BtnTimer", "&Read Every", 212, 75, 75, 25,
                           "Acquire readings continuously");
    // The field must exist before its TUpDown, which takes it as an argument. The initial text 15
    // is repeated as the last number given to the TUpDown, and the timeout pair below repeats its
    // 1 the same way, so change both together.
    Form.EdtTimer = edit(Form.ControlPanel, "EdtTimer", 293, 77, 62, 21,
                         "Period of time between continuous readings", "15");
    // Placed flush with the right edge of its field: 293 + 62 = 355. The timeout's follows the
    // same rule with 391 + 62 = 453.
    Form.SpnTimer = place(new TUpDown(Form.EdtTimer, 5, 60, 5, 15, Form.ControlPanel), "SpnTimer",
                          355, 77, 16, 21);
    Form.EdtTimeout = edit(Form.ControlPanel, "EdtTimeout", 391, 77, 62, 21,
                           "Maximum time to connect and read SQM-LE", "1");
    Form.SpnTimeout = place(new TUpDown(Form.EdtTimeout, 1, 30, 1, 1, Form.ControlPanel),
                            "SpnTimeout", 453, 77, 16, 21);
    Form.LblModel = label(Form.ControlPanel, "LblModel", "&SQM Model", 12, 16, 53, 13);
    Form.LblIP = label(Form.ControlPanel, "LblIP", "&IP Address", 139, 16, 52, 13);
    Form.LblPort = label(Form.ControlPanel, "LblPort", "TCP &Port Number", 293, 16, 82, 13);
    Form.LblComPort = label(Form.ControlPanel, "LblComPort", "&COM Port", 391, 16, 46, 13);
    Form.LblTimer = label(Form.ControlPanel, "LblTimer", "&Minutes", 293, 61, 37, 13);
    Form.LblTimeout = label(Form.ControlPanel, "LblTimeout", "&Timeout (seconds)", 391, 61, 88, 13);
    Form.LblModel->setBuddy(Form.CmbModel);
    Form.LblComPort->setBuddy(Form.CmbComPort);
    // The toolkit shows a label's accelerator only when the label has a
    // control to give the focus to; these take the field beneath them.
    Form.LblIP->setBuddy(Form.EdtIP);
    Form.LblPort->setBuddy(Form.EdtPort);
    Form.LblTimer->setBuddy(Form.EdtTimer);
    Form.LblTimeout->setBuddy(Form.EdtTimeout);
    for (QLabel* caption :
         {Form.LblModel, Form.LblIP, Form.LblPort, Form.LblComPort, Form.LblTimer, Form.LblTimeout})
        fitCaption(caption);
    Form.BtnFind = button(Form.ControlPanel, "BtnFind", "&Find\u2026", 472, 75, 40, 25,
                          "Search the network and the USB ports for meters");
    panels->addWidget(Form.ControlPanel);

    // Form.StoragePanel.
    Form.StoragePanel = new QWidget(Form.Panels);
    Form.StoragePanel->setObjectName(QStringLiteral("StoragePanel"));
    // Fixed for the same reason as the control panel's height; the lowest controls here end at 41
    // + 22 = 63.
    Form.StoragePanel->setFixedHeight(72);
    Form.ChkSaveReading =
        place(new QCheckBox(QStringLiteral("Sa&ve readings to:"), Form.StoragePanel),
              "ChkSaveReading", 12, 14, 173, 17);
    Form.ChkSaveReading->setToolTip(
        QStringLiteral("Add readings to a file, creating it if necessary."));
    Form.EdtFileName = edit(Form.StoragePanel, "EdtFileName", 12, 41, 342, 21,
                            "Name of file into which stored readings are saved");
    Form.BtnBrowse = button(Form.StoragePanel, "BtnBrowse", "...", 360, 41, 22, 22,
                            "Browse file system for stored readings file name");
    Form.ChkSkyglow = place(new QCheckBox(QStringLiteral("Sk&yglow files in:"), Form.StoragePanel),
                            "ChkSkyglow", 391, 14, 125, 17);
    Form.ChkSkyglow->setToolTip(
        QStringLiteral("Add readings to the night's file in the skyglow data format as well, one "
                       "file a night from local noon to local noon at the site."));
    Form.EdtSkyglowFolder = edit(Form.StoragePanel, "EdtSkyglowFolder", 391, 41, 95, 21,
                                 "Folder into which the nights' skyglow files are saved");
    Form.BtnSkyglowBrowse = button(Form.StoragePanel, "BtnSkyglowBrowse", "...", 492, 41, 22, 22,
                                   "Browse file system for the skyglow files' folder");
    panels->addWidget(Form.StoragePanel);

    // Form.ReadingPanel: read-only fields whose text can be selected and copied.
    Form.ReadingPanel = new QWidget(Form.Panels);
    Form.ReadingPanel->setObjectName(QStringLiteral("ReadingPanel"));
    Form.ReadingPanel->setMinimumHeight(0);
    // Reads Form.ReadingPanel when it is called, so the panel has to be assigned first. Read-only
    // rather than disabled keeps the text selectable; large picks the bold 27-pixel font for the
    // three fields that are 41 pixels high.
    const auto resultField = [&Form](const char* name, int left, int top, int width, int height,
                                     bool large) {
        QLineEdit* field = edit(Form.ReadingPanel, name, left, top, width, height, nullptr);
        field->setReadOnly(true);
        if (large)
            field->setFont(tahoma(27, true));
        return field;
    };
    Form.EdtMag = resultField("EdtMag", 12, 31, 173, 41, true);
    Form.EdtNELM = resultField("EdtNELM", 208, 31, 173, 41, true);
    Form.EdtTimestamp = resultField("EdtTimestamp", 12, 98, 371, 41, true);
    Form.EdtModel = resultField("EdtModel", 12, 168, 121, 21, false);
    Form.EdtSerial = resultField("EdtSerial", 148, 168, 121, 21, false);
    Form.EdtProtocol = resultField("EdtProtocol", 12, 213, 121, 21, false);
    Form.EdtFeature = resultField("EdtFeature", 148, 213, 121, 21, false);
    Form.EdtTemp = resultField("EdtTemp", 283, 213, 100, 21, false);
    Form.Label3 = label(Form.ReadingPanel, "Label3", "Reading in Mag/Sq Arcsec", 12, 12, 173, 13);
    Form.Label13 = label(Form.ReadingPanel, "Label13", "NELM (Theoretical)", 208, 12, 173, 13);
    Form.Label7 = label(Form.ReadingPanel, "Label7", "Time of Reading", 12, 79, 173, 13);
    Form.Label5 = label(Form.ReadingPanel, "Label5", "Model", 12, 149, 121, 13);
    Form.Label6 = label(Form.ReadingPanel, "Label6", "Serial Number", 148, 149, 121, 13);
    Form.Label8 = label(Form.ReadingPanel, "Label8", "Protocol Version", 12, 194, 121, 13);
    Form.Label9 = label(Form.ReadingPanel, "Label9", "Feature Version", 148, 194, 121, 13);
    Form.Label4 = label(Form.ReadingPanel, "Label4", "Temp at Sensor (\u00B0C)", 283, 194, 100, 13);
    for (QLabel* caption : {Form.Label3, Form.Label13, Form.Label7, Form.Label5, Form.Label6,
                            Form.Label8, Form.Label9, Form.Label4})
        fitCaption(caption);
    Form.Label10 = label(Form.ReadingPanel, "Label10", CreditText, 15, 254, 349, 14);
    Form.Label10->setFont(tahoma(12, true));
    Form.Image1 = place(new QLabel(Form.ReadingPanel), "Image1", 12, 276, 177, 34);
    Form.Image1->setAttribute(Qt::WA_TranslucentBackground);
    // The logo is requested in exactly the label's size, because a QLabel does not scale its
    // pixmap by default. Change both sizes together.
    Form.Image1->setPixmap(MakeLogo(177, 34));
    // This is plain text made to look like a link by font, style and cursor, not a rich-text
    // anchor, so QLabel emits no linkActivated for it and a click has to be caught another way.
    Form.LblHyperlink = label(Form.ReadingPanel, "LblHyperlink", WebAddress, 229, 288, 136, 18);
    QFont linkFont(QStringLiteral("Arial"));
    linkFont.setPixelSize(16);
    linkFont.setUnderline(true);
    Form.LblHyperlink->setFont(linkFont);
    Form.LblHyperlink->setStyleSheet(LinkStyle(false));
    Form.LblHyperlink->setCursor(Qt::PointingHandCursor);
    // Must follow the font and style above, or the width would be measured for the form's 11-pixel
    // Tahoma instead of this 16-pixel Arial.
    fitCaption(Form.LblHyperlink);
    Form.BtnChart = button(Form.ReadingPanel, "BtnChart", "Night c&hart", 400, 31, 112, 25,
                           "Show or hide the chart of tonight's readings");
    // A checkable button stays down after one click and comes up at the next, so it can show
    // whether the chart is on.
    Form.BtnChart->setCheckable(true);
    Form.BtnNightVision = button(Form.ReadingPanel, "BtnNightVision", "Ni&ght vision", 400, 62, 112,
                                 25, "Red on black, to keep the eyes dark-adapted");
    Form.BtnNightVision->setCheckable(true);
    Form.BtnSite = button(Form.ReadingPanel, "BtnSite", "Sit&e\u2026", 400, 93, 112, 25,
                          "Where the meter stands: for the skyglow files and the night chart's "
                          "twilight and Moon");
    Form.ChkKeepReading =
        place(new QCheckBox(QStringLiteral("&Keep reading\nafter a failure"), Form.ReadingPanel),
              "ChkKeepReading", 400, 124, 112, 30);
    Form.ChkKeepReading->setToolTip(
        QStringLiteral("When a timed reading fails, say so in the status bar and read again at "
                       "the next tick, instead of ending Read Every"));
    Form.BtnNights = button(Form.ReadingPanel, "BtnNights", "Nights\u2026", 400, 160, 112, 25,
                            "Each night of the readings file or the skyglow files: how dark, how "
                            "clear, the Moon; the heatmap and the histogram");
    Form.LblSky = label(Form.ReadingPanel, "LblSky", "", 400, 190, 120, 48);
    Form.LblSky->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Form.LblSky->setToolTip(
        QStringLiteral("The Sun and the Moon at the site at the time of the last reading"));
    // The stretch gives this panel the height that the two fixed panels above leave over.
    panels->addWidget(Form.ReadingPanel, 1);
    row->addWidget(Form.Panels, 1);

    Form.ChartPanel = new TNightChart(&Form);
    Form.ChartPanel->setMinimumSize(420, 300);
    // Hidden explicitly, since a child that was not hidden would appear together with the window.
    // A box layout gives a hidden widget no room, so the panels start with the whole width; once
    // shown, the chart has the same stretch as they do.
    Form.ChartPanel->hide();
    row->addWidget(Form.ChartPanel, 1);
    layout->addLayout(row, 1);

    Form.StatusBar = new QStatusBar(&Form);
    Form.StatusBar->setObjectName(QStringLiteral("StatusBar"));
    Form.StatusBar->setFixedHeight(19);
    Form.StatusBar->setSizeGripEnabled(false);
    // Makes a centred panel of fixed width and returns it, so that a caller can still adjust it,
    // as the version panel does.
    const auto statusPanel = [&Form](const char* name, const char* text, int width) {
        auto* panel = new QLabel(QString::fromUtf8(text), Form.StatusBar);
        panel->setObjectName(QString::fromLatin1(name));
        panel->setFixedWidth(width);
        panel->setAlignment(Qt::AlignCenter);
        Form.StatusBar->addWidget(panel);
        return panel;
    };
    statusPanel("StatusNotice", NoticeText, 250);
    // setFixedWidth sets both the minimum and the maximum, so the measured minimum has to be set
    // after it or it would be overwritten. The extra 8 pixels leave a little room around the text.
    statusPanel("StatusVersion", VersionText, 50)
        ->setMinimumWidth(
            QFontMetrics(Form.font()).horizontalAdvance(QString::fromLatin1(VersionText)) + 8);
    // Has no fixed width and no stretch, so it takes the room its current text needs, and the note
    // after it gets what is left of the bar.
    Form.StatusActivity = new QLabel(Form.StatusBar);
    Form.StatusActivity->setObjectName(QStringLiteral("StatusActivity"));
    Form.StatusActivity->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Form.StatusBar->addWidget(Form.StatusActivity);
    Form.StatusNote = new QLabel(Form.StatusBar);
    Form.StatusNote->setObjectName(QStringLiteral("StatusNote"));
    Form.StatusNote->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A long note is cut at the window's edge, never widens it; its tooltip
    // holds it whole.
    Form.StatusNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Form.StatusBar->addWidget(Form.StatusNote, 1);
    layout->addWidget(Form.StatusBar);

    // Created idle: it has no interval yet and does not tick until something starts it.
    Form.Timer = new QTimer(&Form);
    Form.Timer->setObjectName(QStringLiteral("Timer"));

    Form.SaveDialog = new QFileDialog(&Form);
    Form.SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    Form.SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    Form.SaveDialog->setFileMode(QFileDialog::AnyFile);
    // Readings are added to the chosen file, so picking an existing one is normal and a question
    // about overwriting it would mislead. The default suffix turns a typed "sky" into "sky.txt".
    Form.SaveDialog->setOption(QFileDialog::DontConfirmOverwrite);
    Form.SaveDialog->setDefaultSuffix(QStringLiteral("txt"));
    Form.SaveDialog->setNameFilter(QStringLiteral("*.txt"));

    Form.SkyglowDialog = new QFileDialog(&Form, QStringLiteral("Folder for the skyglow files"));
    Form.SkyglowDialog->setObjectName(QStringLiteral("SkyglowDialog"));
    // Directory mode makes the dialog return an existing folder, not a file; the option below
    // hides files from its list.
    Form.SkyglowDialog->setFileMode(QFileDialog::Directory);
    Form.SkyglowDialog->setOption(QFileDialog::ShowDirsOnly);

    // The new controls come after those the window has always had.
    QWidget* const tabOrder[] = {
        Form.CmbModel,   Form.EdtIP,          Form.EdtPort,          Form.CmbComPort,
        Form.BtnRead,    Form.BtnReset,       Form.BtnTimer,         Form.EdtTimer,
        Form.EdtTimeout, Form.ChkSaveReading, Form.EdtFileName,      Form.BtnBrowse,
        Form.EdtMag,     Form.EdtNELM,        Form.EdtTimestamp,     Form.EdtModel,
        Form.EdtSerial,  Form.EdtProtocol,    Form.EdtFeature,       Form.EdtTemp,
        Form.BtnFind,    Form.ChkSkyglow,     Form.EdtSkyglowFolder, Form.BtnSkyglowBrowse,
        Form.BtnChart,   Form.BtnNightVision, Form.BtnSite,          Form.ChkKeepReading,
        Form.BtnNights};
    // Links neighbours pairwise from front to back, as setTabOrder requires for a chain: first
    // CmbModel to EdtIP, then EdtIP to EdtPort. Starting at 1 keeps i - 1 inside the array. A new
    // focusable control belongs in the array, or its place in the order is left to when it was
    // created.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The size fits the window without the chart. Of the 524 pixels in height, 19 go to the status
    // bar and 113 + 72 to the fixed panels, which leaves 320 for the reading panel, whose logo
    // ends at 276 + 34 = 310. In width, LblSky reaches 400 + 120 = 520 of 528.
    Form.resize(528, 524);
}
