/*
 * Tests the LED lamp widget: a fresh lamp's name, size and dark-red default, the picture for each
 * colour and state, and case-insensitive lookup by name with EInvalidBitmap for anything else. It
 * also covers pixel-doubled scaling, drawing nothing for colours outside the four, the pictures
 * embedded for the main window, and a repaint on every write. Each lamp sits on a Stage whose
 * backdrop shows through wherever the lamp paints nothing, and Shot grabs exactly the lamp's
 * rectangle.
 */
#include "Led.h"

#include <QEvent>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// Colours the lamp pictures use: light grey outside the round lamp, a black rim and a white
// highlight.
const QColor LightGrey(204, 204, 204);
const QColor Black(0, 0, 0);
const QColor White(255, 255, 255);
// Behind the lamp, so a lamp that draws nothing shows it.
const QColor Backdrop(10, 200, 90);

// A lamp on a parent whose background is known.
struct Stage {
    QWidget parent;
    TLed* led;
    // The parent owns the lamp through Qt parenting, so the raw pointer dies with the Stage.
    Stage() : led(new TLed(&parent)) {
        parent.resize(60, 60);
        // Without autofill the backdrop colour would not be painted into the grab.
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, Backdrop);
        parent.setPalette(palette);
        // The lamp sits at (5, 5), away from the origin, so Shot must crop by the lamp's own
        // geometry.
        led->move(5, 5);
    }
    // The lamp's area as the screen would show it.
    QImage Shot() {
        // grab renders the parent without showing it. Converting to RGB32 makes pixel and image
        // comparisons independent of the format grab returns.
        return parent.grab().toImage().copy(led->geometry()).convertToFormat(QImage::Format_RGB32);
    }
};

class PaintWatcher : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        // Returning false lets the paint event still reach the lamp.
        return false;
    }
};

} // namespace

class LedTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once, before the first test slot.
    void initTestCase() { LEDUnitInit(); }

    void aNewLampIsDarkRedNamedLedAndFifteenSquare() {
        Stage stage;
        QCOMPARE(stage.led->objectName(), QStringLiteral("Led"));
        QCOMPARE(stage.led->size(), QSize(15, 15));
        QCOMPARE(stage.led->LedCondition(), false);
        QCOMPARE(stage.led->LedColor(), int(lcRed));
        const QImage shot = stage.Shot();
        QCOMPARE(shot.pixelColor(7, 7), QColor(128, 0, 0));
        // The whole default picture must equal the RedOff bitmap, not just its centre.
        QCOMPARE(shot, LedBitmap(QStringLiteral("RedOff")).convertToFormat(QImage::Format_RGB32));
    }

    void rendersThePicture_data() {
        QTest::addColumn<int>("color");
        QTest::addColumn<bool>("lit");
        QTest::addColumn<QColor>("fill");
        QTest::newRow("red lit") << int(lcRed) << true << QColor(255, 0, 0);
        QTest::newRow("red dark") << int(lcRed) << false << QColor(128, 0, 0);
        QTest::newRow("green lit") << int(lcGreen) << true << QColor(0, 255, 0);
        QTest::newRow("yellow dark") << int(lcYellow) << false << QColor(128, 128, 0);
        QTest::newRow("blue lit") << int(lcBlue) << true << QColor(0, 0, 255);
        QTest::newRow("blue dark") << int(lcBlue) << false << QColor(0, 0, 128);
    }
    void rendersThePicture() {
        QFETCH(int, color);
        QFETCH(bool, lit);
        QFETCH(QColor, fill);
        Stage stage;
        stage.led->SetLedColor(color);
        stage.led->SetLedCondition(lit);
        const QImage shot = stage.Shot();
        QCOMPARE(shot.size(), QSize(15, 15));
        for (const QPoint corner : {QPoint(0, 0), QPoint(14, 0), QPoint(0, 14), QPoint(14, 14)}) {
            // The four corners lie outside the round lamp, whatever its colour or state.
            QCOMPARE(shot.pixelColor(corner), LightGrey);
        }
        for (const QPoint rim : {QPoint(7, 0), QPoint(0, 7), QPoint(14, 7), QPoint(7, 14)}) {
            QCOMPARE(shot.pixelColor(rim), Black);
        }
        for (const QPoint inside : {QPoint(7, 7), QPoint(2, 7), QPoint(12, 7), QPoint(7, 12)}) {
            // Points well inside the rim all take the fill colour for the row's colour and state.
            QCOMPARE(shot.pixelColor(inside), fill);
        }
        QCOMPARE(shot.pixelColor(4, 3), White);
    }

    void namesAreFoundInAnyCase_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("fill");
        QTest::newRow("redon") << "redon" << QColor(255, 0, 0);
        QTest::newRow("RedOn") << "RedOn" << QColor(255, 0, 0);
        QTest::newRow("REDON") << "REDON" << QColor(255, 0, 0);
        QTest::newRow("rEdOfF") << "rEdOfF" << QColor(128, 0, 0);
        QTest::newRow("blon") << "blon" << QColor(0, 0, 255);
        QTest::newRow("YwOff") << "YwOff" << QColor(128, 128, 0);
    }
    void namesAreFoundInAnyCase() {
        QFETCH(QString, name);
        QFETCH(QColor, fill);
        // Names match without regard to case, as in rEdOfF, but only as bare names.
        const QImage image = LedBitmap(name);
        QCOMPARE(image.size(), QSize(15, 15));
        QCOMPARE(image.pixelColor(7, 7), fill);
        QCOMPARE(image.pixelColor(0, 0), LightGrey);
    }

    void unknownNamesRaiseEInvalidBitmap_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("unknown") << "PurpleOn";
        QTest::newRow("with extension") << "REDON.bmp";
        QTest::newRow("path") << "../led/REDON";
        // A leading space, an extension or a path each makes the name unknown; only the exact
        // picture name is found.
        QTest::newRow("padded") << " REDON";
    }
    void unknownNamesRaiseEInvalidBitmap() {
        QFETCH(QString, name);
        try {
            LedBitmap(name);
            // Reached only when the lookup returned instead of throwing.
            QFAIL("no exception");
        } catch (const EInvalidBitmap& e) {
            QCOMPARE(QString(e.ClassName()), QStringLiteral("EInvalidBitmap"));
        }
    }

    void scalesToThirtySquarePixelForPixel() {
        Stage small;
        small.led->SetLedCondition(true);
        Stage big;
        big.led->SetLedCondition(true);
        big.led->resize(30, 30);
        const QImage picture = small.Shot();
        const QImage scaled = big.Shot();
        QCOMPARE(scaled.size(), QSize(30, 30));
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                // Nearest-neighbour doubling: scaled pixel (x, y) repeats small pixel (x / 2, y /
                // 2). For example, (15, 15) comes from the red centre (7, 7).
                QCOMPARE(scaled.pixel(x, y), picture.pixel(x / 2, y / 2));
            }
        }
        QCOMPARE(scaled.pixelColor(1, 1), LightGrey);
        QCOMPARE(scaled.pixelColor(15, 15), QColor(255, 0, 0));
    }

    void aColourOutsideTheFourDrawsNothing_data() {
        QTest::addColumn<int>("color");
        QTest::newRow("4") << 4;
        QTest::newRow("255") << 255;
        QTest::newRow("-1") << -1;
    }
    void aColourOutsideTheFourDrawsNothing() {
        QFETCH(int, color);
        Stage stage;
        stage.led->SetLedColor(color);
        // The lamp stores an out-of-range colour as given and then paints nothing, so every pixel
        // shows the backdrop, lit or dark.
        QCOMPARE(stage.led->LedColor(), color);
        for (const bool lit : {false, true}) {
            stage.led->SetLedCondition(lit);
            const QImage shot = stage.Shot();
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    QCOMPARE(shot.pixelColor(x, y), Backdrop);
                }
            }
        }
    }

    // The main window's own pictures come with the lamp's.
    void thePicturesOfTheWindowAreEmbedded_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        const char* const small[] = {"talk", "hangup", "dial", "answer", "speaker", "mic", "ring"};
        for (const char* name : small) {
            QTest::newRow(name) << QString::fromLatin1(name) << QSize(16, 16);
        }
        QTest::newRow("phonebook") << "phonebook" << QSize(16, 15);
        QTest::newRow("icon") << "icon" << QSize(32, 32);
    }
    void thePicturesOfTheWindowAreEmbedded() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        // The ":/" prefix reads from Qt's embedded resources, so no file on disk is involved.
        const QImage image(QStringLiteral(":/pictures/%1.png").arg(name));
        QCOMPARE(image.size(), size);
    }

    // Writing the value already held still repaints the lamp.
    void everyWriteRepaints_data() {
        QTest::addColumn<bool>("conditionWrite");
        QTest::newRow("LedCondition") << true;
        QTest::newRow("LedColor") << false;
    }
    void everyWriteRepaints() {
        QFETCH(bool, conditionWrite);
        Stage stage;
        stage.parent.show();
        // This test needs a shown, exposed window, because paint events only arrive for visible
        // widgets; the grab-based tests above do not.
        QVERIFY(QTest::qWaitForWindowExposed(&stage.parent));
        PaintWatcher watcher;
        stage.led->installEventFilter(&watcher);
        QTRY_VERIFY_WITH_TIMEOUT(stage.led->isVisible(), 5000);
        QTest::qWait(50); // let any pending first paint pass
        // Cleared only after the first paint has passed, so the flag can only be set by the write
        // below.
        watcher.painted = false;
        if (conditionWrite) {
            // Writes back the value the lamp already holds; a repaint must follow even though
            // nothing changed.
            stage.led->SetLedCondition(stage.led->LedCondition());
        } else {
            stage.led->SetLedColor(stage.led->LedColor());
        }
        // Polls with event processing for up to ten seconds, since the repaint is queued rather
        // than immediate.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.painted, 10000);
    }
};

QTEST_MAIN(LedTest)
#include "LedTest.moc"
