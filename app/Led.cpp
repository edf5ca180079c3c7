#include "Led.h"

#include <QDir>
#include <QFile>
#include <QPainter>

#include <mutex>

// Q_INIT_RESOURCE has to be used outside any namespace; the library is static,
// so without these calls the linker would drop the embedded files.
static void InitLedResources() {
    Q_INIT_RESOURCE(led);
}
static void InitPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace {

// The names the lamp asks for, by index of its pictures.
const char* const BitmapNames[8] = {"RedOn", "RedOff", "GrOn", "GrOff",
                                    "YwOn",  "YwOff",  "BlOn", "BlOff"};

// Upper case for the letters a to z only, so no locale can change a name.
QString UpperAsciiLetters(const QString& name) {
    QString result = name;
    for (QChar& c : result) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = QChar(c.unicode() - ('a' - 'A'));
        }
    }
    return result;
}

} // namespace

QImage LedBitmap(const QString& name) {
    const QString wanted = UpperAsciiLetters(name);
    // Compare with the stored names exactly instead of building a path from
    // the request, so no name can reach a file outside the lamp pictures.
    const QDir store(QStringLiteral(":/led"));
    for (const QString& stored : store.entryList(QDir::Files)) {
        if (stored != wanted) {
            continue;
        }
        QFile file(store.filePath(stored));
        QImage image;
        if (file.open(QIODevice::ReadOnly)) {
            image.loadFromData(file.readAll(), "BMP");
        }
        if (image.isNull()) {
            break;
        }
        return image;
    }
    throw EInvalidBitmap("Bitmap " + name.toStdString() + " not found");
}

TLed::TLed(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Led"));
    resize(15, 15);
    for (std::size_t i = 0; i < bitmaps_.size(); ++i) {
        bitmaps_[i] = LedBitmap(QString::fromLatin1(BitmapNames[i]));
    }
}

void TLed::SetLedCondition(bool value) {
    ledCondition_ = value;
    update();
}

void TLed::SetLedColor(int value) {
    ledColor_ = value;
    update();
}

void TLed::paintEvent(QPaintEvent*) {
    if (ledColor_ < lcRed || ledColor_ > lcBlue) {
        return;
    }
    const QImage& picture =
        bitmaps_[static_cast<std::size_t>(2 * ledColor_ + (ledCondition_ ? 0 : 1))];
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Over the whole control, whatever part needs repainting.
    painter.drawImage(QRect(0, 0, width(), height()), picture);
}

void InitPictures() {
    static std::once_flag once;
    std::call_once(once, InitPictureResources);
}

void LEDUnitInit() {
    static std::once_flag once;
    std::call_once(once, InitLedResources);
    InitPictures();
}
