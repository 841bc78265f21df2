// cGdiPlus: saves a picture to a file with the image writer that the file's extension
// names ("*.ext", without regard to case), passing a quality to the JPEG writers.
// Window thread only (pictures are painted there).
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

namespace kx72::panel {

class cGdiPlus : public QObject {
    Q_OBJECT
  public:
    // Builds the encoder table from the formats the image writer supports.
    cGdiPlus();

    // Writes `picture` to `sFilename` with the encoder of its extension; extensions that
    // start with J get `lQuality` (0..100). False when no encoder declares the extension
    // (no Error then) or when writing fails (Error raised).
    bool PictureBoxToFile(const QImage& picture, const QString& sFilename, int lQuality);

    // The extension of a file name: the text after the last "." unless a folder separator
    // follows it; "" otherwise.
    static QString ExtensionOf(const QString& fileName);
    // The encoder for a "*.ext" pattern (any case), or "" when none declares it.
    QString EncoderFor(const QString& pattern) const;
    // The status texts of the exporter's error numbers.
    static QString GdiErrorString(int lError);

  signals:
    void Error(int status, const QString& text);

  private:
    QHash<QString, QString> patterns_;  // lower-case "*.ext" -> writer format
};

}  // namespace kx72::panel
