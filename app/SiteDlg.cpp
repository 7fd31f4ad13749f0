#include "app/SiteDlg.h"

#include "app/Messages.h"
#include "app/QtText.h"
#include "astro/TimeZone.h"
#include "platform/Conversions.h"
#include "settings/SiteSettings.h"

#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace {

// What a person typed, without the blanks around it.
std::string typed(const QString& text)
{
    return text.trimmed().toStdString();
}

QLineEdit* field(QWidget* parent, const char* name, const char* hint)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setToolTip(QString::fromUtf8(hint));
    return edit;
}

} // namespace

TSiteDialog::TSiteDialog(const std::string& FileName, const TSite& Site, QWidget* Parent)
    : QDialog(Parent)
    , FFileName(FileName)
    , FSite(Site)
{
    setObjectName(QStringLiteral("SiteDialog"));
    setWindowTitle(QStringLiteral("Site"));

    LblNote = new QLabel(this);
    LblNote->setObjectName(QStringLiteral("LblNote"));
    LblNote->setWordWrap(true);
    LblNote->hide();

    auto* site = new QGroupBox(QStringLiteral("Where the meter stands"), this);
    EdtLocation =
        field(site, "EdtLocation", "Town / region / country - site, e.g. Madrid - Casa de Campo");
    EdtLatitude =
        field(site, "EdtLatitude", "Decimal degrees, north positive; empty when not known");
    EdtLongitude =
        field(site, "EdtLongitude", "Decimal degrees, east positive; empty when not known");
    EdtElevation = field(site, "EdtElevation", "Metres above sea level");
    CmbTimeZone = new QComboBox(site);
    CmbTimeZone->setObjectName(QStringLiteral("CmbTimeZone"));
    CmbTimeZone->setEditable(true);
    CmbTimeZone->setInsertPolicy(QComboBox::NoInsert);
    CmbTimeZone->setToolTip(
        QStringLiteral("The zone whose local noon ends one night's file and begins the next; "
                       "empty for the system's own"));
    CmbTimeZone->addItem(QString());
    for (const std::string& name : TimeZoneNames())
        CmbTimeZone->addItem(fromText(name));
    // "Madrid" finds "Europe/Madrid".
    auto* completer = new QCompleter(CmbTimeZone->model(), CmbTimeZone);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    CmbTimeZone->setCompleter(completer);
    CmbTimeZone->lineEdit()->setPlaceholderText(QStringLiteral("The system's: ") +
                                                fromText(TTimeZone::System().Name()));
    EdtInstrumentId = field(site, "EdtInstrumentId",
                            "Names the skyglow files; empty: the model and the serial number");
    EdtDataSupplier = field(site, "EdtDataSupplier", "Who supplies the data: a person or group");
    auto* siteForm = new QFormLayout(site);
    siteForm->addRow(QStringLiteral("&Location name:"), EdtLocation);
    siteForm->addRow(QStringLiteral("L&atitude (\u00B0):"), EdtLatitude);
    siteForm->addRow(QStringLiteral("Lo&ngitude (\u00B0):"), EdtLongitude);
    siteForm->addRow(QStringLiteral("&Elevation (m):"), EdtElevation);
    siteForm->addRow(QStringLiteral("&Time zone:"), CmbTimeZone);
    siteForm->addRow(QStringLiteral("&Instrument ID:"), EdtInstrumentId);
    siteForm->addRow(QStringLiteral("&Data supplier:"), EdtDataSupplier);

    auto* instrument = new QGroupBox(QStringLiteral("The instrument, for the skyglow files"), this);
    EdtFilter = field(instrument, "EdtFilter", "The filter in front of the sensor");
    EdtMeasurementDirection =
        field(instrument, "EdtMeasurementDirection",
              "Altitude and azimuth of the meter's view; \"0., 0.\" is the zenith");
    EdtFieldOfView = field(instrument, "EdtFieldOfView", "Degrees, about 20 for an SQM");
    EdtCoverOffset = field(instrument, "EdtCoverOffset",
                           "Magnitudes a cover or window takes off; 0 without one");
    EdtTimeSynchronization =
        field(instrument, "EdtTimeSynchronization", "How the computer's clock is kept right");
    EdtLicense = field(instrument, "EdtLicense", "The license the data is released under");
    auto* instrumentForm = new QFormLayout(instrument);
    instrumentForm->addRow(QStringLiteral("&Filter:"), EdtFilter);
    instrumentForm->addRow(QStringLiteral("&Measurement direction:"), EdtMeasurementDirection);
    instrumentForm->addRow(QStringLiteral("Field of &view (\u00B0):"), EdtFieldOfView);
    instrumentForm->addRow(QStringLiteral("&Cover offset (mag):"), EdtCoverOffset);
    instrumentForm->addRow(QStringLiteral("Time s&ynchronization:"), EdtTimeSynchronization);
    instrumentForm->addRow(QStringLiteral("Licen&se:"), EdtLicense);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TSiteDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblNote);
    layout->addWidget(site);
    layout->addWidget(instrument);
    layout->addWidget(Buttons);
    setMinimumWidth(460);

    ShowSite(Site);
}

void TSiteDialog::SetNote(const QString& Text)
{
    LblNote->setText(Text);
    LblNote->setVisible(!Text.isEmpty());
}

void TSiteDialog::ShowSite(const TSite& Site)
{
    EdtLocation->setText(fromText(Site.Location));
    EdtLatitude->setText(Site.Latitude ? fromText(floatToStr(*Site.Latitude)) : QString());
    EdtLongitude->setText(Site.Longitude ? fromText(floatToStr(*Site.Longitude)) : QString());
    EdtElevation->setText(fromText(floatToStr(Site.Elevation)));
    CmbTimeZone->setCurrentText(fromText(Site.TimeZone));
    EdtInstrumentId->setText(fromText(Site.InstrumentId));
    EdtDataSupplier->setText(fromText(Site.DataSupplier));
    EdtFilter->setText(fromText(Site.Filter));
    EdtMeasurementDirection->setText(fromText(Site.MeasurementDirection));
    EdtFieldOfView->setText(fromText(Site.FieldOfView));
    EdtCoverOffset->setText(fromText(Site.CoverOffset));
    EdtTimeSynchronization->setText(fromText(Site.TimeSynchronization));
    EdtLicense->setText(fromText(Site.License));
    // A long text shows its beginning.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setCursorPosition(0);
}

TSite TSiteDialog::FieldsSite()
{
    TSite site;
    QWidget* at = nullptr;
    try {
        // Each value is checked by the site's own check, alone in an
        // otherwise default site, so the message is the one the settings
        // file and the command line give.
        const auto text = [&](QWidget* control, const QString& value, std::string TSite::*member) {
            at = control;
            TSite alone;
            alone.*member = typed(value);
            CheckSite(alone);
            site.*member = alone.*member;
        };
        const auto number =
            [&](QLineEdit* control,
                const std::function<double(std::string_view)>& parse) -> std::optional<double> {
            at = control;
            const std::string value = typed(control->text());
            if (value.empty())
                return std::nullopt;
            return parse(value);
        };
        text(EdtLocation, EdtLocation->text(), &TSite::Location);
        site.Latitude = number(EdtLatitude, ParseLatitude);
        site.Longitude = number(EdtLongitude, ParseLongitude);
        site.Elevation = number(EdtElevation, ParseElevation).value_or(0);
        text(CmbTimeZone, CmbTimeZone->currentText(), &TSite::TimeZone);
        text(EdtInstrumentId, EdtInstrumentId->text(), &TSite::InstrumentId);
        text(EdtDataSupplier, EdtDataSupplier->text(), &TSite::DataSupplier);
        text(EdtFilter, EdtFilter->text(), &TSite::Filter);
        text(EdtMeasurementDirection, EdtMeasurementDirection->text(),
             &TSite::MeasurementDirection);
        text(EdtFieldOfView, EdtFieldOfView->text(), &TSite::FieldOfView);
        text(EdtCoverOffset, EdtCoverOffset->text(), &TSite::CoverOffset);
        text(EdtTimeSynchronization, EdtTimeSynchronization->text(), &TSite::TimeSynchronization);
        text(EdtLicense, EdtLicense->text(), &TSite::License);
        // What only the whole site can tell: a position needs both values.
        at = site.Latitude ? EdtLongitude : EdtLatitude;
        CheckSite(site);
    } catch (const ESite&) {
        at->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(at))
            edit->selectAll();
        else if (auto* combo = qobject_cast<QComboBox*>(at))
            combo->lineEdit()->selectAll();
        throw;
    }
    return site;
}

void TSiteDialog::accept()
{
    QString problem;
    try {
        const TSite site = FieldsSite();
        std::filesystem::create_directories(std::filesystem::path(FFileName).parent_path());
        SaveSite(FFileName, site);
        FSite = site;
    } catch (const Exception& error) {
        problem = fromText(error.Message());
    } catch (const std::filesystem::filesystem_error& error) {
        problem = QStringLiteral("Cannot write the settings file ") + fromText(FFileName) +
                  QStringLiteral(": ") + QString::fromLocal8Bit(error.code().message());
    }
    if (!problem.isEmpty()) {
        ShowMessageBox(this, problem);
        return;
    }
    QDialog::accept();
}
