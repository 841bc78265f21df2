#include "operator_app/scanner/picture_export.h"

#include <QImageWriter>

namespace kx72::panel {
namespace {

// Status numbers raised with Error.
constexpr int kGenericError = 1;
constexpr int kInvalidParameter = 2;
constexpr int kWin32Error = 7;
constexpr int kUnknownImageFormat = 13;

}  // namespace

cGdiPlus::cGdiPlus() {
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        const QString name = QString::fromLatin1(format).trimmed().toLower();
        if (!name.isEmpty()) patterns_.insert(QStringLiteral("*.") + name, name);
    }
}

QString cGdiPlus::ExtensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return QString();
    const QString rest = fileName.mid(dot + 1);
    // A dot in a folder name is no extension: "/out.d/scan" leaves "d/scan", which holds a
    // separator, so the result is empty.
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('\\'))) return QString();
    return rest;
}

QString cGdiPlus::EncoderFor(const QString& pattern) const {
    return patterns_.value(pattern.toLower());
}

bool cGdiPlus::PictureBoxToFile(const QImage& picture, const QString& sFilename, int lQuality) {
    const QString extension = ExtensionOf(sFilename);
    const QString encoder = EncoderFor(QStringLiteral("*.") + extension);
    if (encoder.isEmpty()) return false;
    if (picture.isNull()) {
        emit Error(kInvalidParameter, GdiErrorString(kInvalidParameter));
        return false;
    }
    QImageWriter writer(sFilename, encoder.toLatin1());
    if (extension.startsWith(QLatin1Char('J'), Qt::CaseInsensitive)) writer.setQuality(lQuality);
    if (writer.write(picture)) return true;
    int status = kGenericError;
    switch (writer.error()) {
        case QImageWriter::DeviceError:
            status = kWin32Error;
            break;
        case QImageWriter::UnsupportedFormatError:
            status = kUnknownImageFormat;
            break;
        case QImageWriter::InvalidImageError:
            status = kInvalidParameter;
            break;
        default:
            break;
    }
    emit Error(status, GdiErrorString(status));
    return false;
}

QString cGdiPlus::GdiErrorString(int lError) {
    static const char* const texts[] = {nullptr,
                                        "Generic Error",
                                        "Invalid Parameter",
                                        "Out Of Memory",
                                        "Object Busy",
                                        "Insufficient Buffer",
                                        "Not Implemented",
                                        "Win32 Error",
                                        "Wrong State",
                                        "Aborted",
                                        "File Not Found",
                                        "Value Overflow",
                                        "Access Denied",
                                        "Unknown Image Format",
                                        "FontFamily Not Found",
                                        "FontStyle Not Found",
                                        "Not TrueType Font",
                                        "Unsupported Gdiplus Version",
                                        "Gdiplus Not Initialized",
                                        "Property Not Found",
                                        "Property Not Supported"};
    if (lError >= 1 && lError <= 20) return QString::fromLatin1(texts[lError]);
    return QStringLiteral("Unknown GDI+ Error");
}

}  // namespace kx72::panel
