#include "PhnBookFile.h"

#include "Exception.h"
#include "TestFiles.h"

#include <QTest>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using Lines = std::vector<std::string>;
Q_DECLARE_METATYPE(Lines)

namespace {

QByteArray Bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

class PhnBookFileTest : public QObject {
    Q_OBJECT

private slots:
    void LineEnds_data();
    void LineEnds();
    void EntryOfALine_data();
    void EntryOfALine();
    void LineOfAnEntry_data();
    void LineOfAnEntry();
    void CellBytesComeBackUnchanged_data();
    void CellBytesComeBackUnchanged();
    void EditedLatin1CellBeyondLatin1GoesOutAsUtf8();

    void ReadRefusesWhatIsNoFile_data();
    void ReadRefusesWhatIsNoFile();
    void WriteFailingMidwayLeavesTheEarlierFile();
    void WriteKeepsPermissionsAndLinks();
    void WriteIntoAMissingFolderFails();
};

void PhnBookFileTest::LineEnds_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Lines>("lines");
    const std::string cut(255, 'x');
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc\r\n") << Lines{"a", "b", "c"};
    QTest::newRow("LF only") << QByteArray("a\nb\nc\n") << Lines{"a", "b", "c"};
    QTest::newRow("CR only") << QByteArray("a\rb\rc\r") << Lines{"a", "b", "c"};
    QTest::newRow("LF CR gives an empty line") << QByteArray("a\n\rb") << Lines{"a", "", "b"};
    QTest::newRow("last line without an end") << QByteArray("a\r\nb") << Lines{"a", "b"};
    QTest::newRow("0x1A after the last CR LF") << QByteArray("a\r\n\x1a") << Lines{"a", ""};
    QTest::newRow("0x1A takes no LF along") << QByteArray("a\x1a\nb\x1a") << Lines{"a", "", "b"};
    QTest::newRow("empty lines") << QByteArray("\r\n\r\na\r\n") << Lines{"", "", "a"};
    QTest::newRow("empty file") << QByteArray() << Lines{};
    QTest::newRow("line of 255 with its end") << Bytes(cut + "\r\nb") << Lines{cut, "b"};
    QTest::newRow("long line goes on in the next")
        << Bytes(cut + "yz\r\nb") << Lines{cut, "yz", "b"};
    QTest::newRow("long line ending at the file's end") << Bytes(cut + "y") << Lines{cut, "y"};
    QTest::newRow("NUL is text") << QByteArray("a\0b\n", 4) << Lines{std::string("a\0b", 3)};
}

void PhnBookFileTest::LineEnds() {
    QFETCH(QByteArray, data);
    QFETCH(Lines, lines);
    QCOMPARE(SplitBookLines(data.toStdString()), lines);
}

void PhnBookFileTest::EntryOfALine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("savedAgain"); // empty: no line
    QTest::newRow("phone and empty name") << "0123:"
                                          << "0123"
                                          << ""
                                          << "0123:";
    QTest::newRow("leading colon") << ":abc"
                                   << ""
                                   << ":abc"
                                   << ":abc";
    QTest::newRow("leading colon and another") << ":a:b"
                                               << ""
                                               << ":a:b"
                                               << ":a:b";
    QTest::newRow("no colon") << "abc"
                              << ""
                              << "abc"
                              << "abc";
    QTest::newRow("further colons") << "1:2:3"
                                    << "1"
                                    << "2:3"
                                    << "1:2:3";
    QTest::newRow("empty line") << ""
                                << ""
                                << ""
                                << "";
    QTest::newRow("example") << "0123 456:Office"
                             << "0123 456"
                             << "Office"
                             << "0123 456:Office";
    QTest::newRow("only a colon") << ":"
                                  << ""
                                  << ":"
                                  << ":";
}

void PhnBookFileTest::EntryOfALine() {
    QFETCH(QString, line);
    QFETCH(QString, phone);
    QFETCH(QString, name);
    QFETCH(QString, savedAgain);
    const TBookEntry entry = SplitBookEntry(line.toStdString());
    QCOMPARE(QString::fromStdString(entry.phone), phone);
    QCOMPARE(QString::fromStdString(entry.name), name);
    QCOMPARE(QString::fromStdString(JoinBookEntry(entry.phone, entry.name)), savedAgain);
}

void PhnBookFileTest::LineOfAnEntry_data() {
    QTest::addColumn<QByteArray>("phone");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("readBackPhone");
    QTest::addColumn<QByteArray>("readBackName");
    QTest::newRow("name with a colon, no phone")
        << QByteArray() << QByteArray("a:b") << QByteArray("a:b") << QByteArray("a")
        << QByteArray("b");
    QTest::newRow("phone with a colon")
        << QByteArray("1:2") << QByteArray("X") << QByteArray("1:2:X") << QByteArray("1")
        << QByteArray("2:X");
    const QByteArray phone255(255, '9');
    QTest::newRow("phone of 255 leaves no room")
        << phone255 << QByteArray("Name") << phone255 << QByteArray() << phone255;
    QTest::newRow("cut in all at 255")
        << QByteArray(250, '1') << QByteArray("Office") << QByteArray(250, '1') + ":Offi"
        << QByteArray(250, '1') << QByteArray("Offi");
    QTest::newRow("long name alone is cut")
        << QByteArray() << QByteArray(300, 'n') << QByteArray(255, 'n') << QByteArray()
        << QByteArray(255, 'n');
}

void PhnBookFileTest::LineOfAnEntry() {
    QFETCH(QByteArray, phone);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, readBackPhone);
    QFETCH(QByteArray, readBackName);
    const std::string written = JoinBookEntry(phone.toStdString(), name.toStdString());
    QCOMPARE(Bytes(written), line);
    const TBookEntry back = SplitBookEntry(written);
    QCOMPARE(Bytes(back.phone), readBackPhone);
    QCOMPARE(Bytes(back.name), readBackName);
}

void PhnBookFileTest::CellBytesComeBackUnchanged_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("latin1");
    QTest::newRow("ASCII") << QByteArray("Office") << "Office" << false;
    QTest::newRow("UTF-8") << QByteArray("M\xc3\xbcller") << QString::fromUtf8("Müller") << false;
    QTest::newRow("code page byte")
        << QByteArray("M\xfcller") << QString::fromUtf8("Müller") << true;
    QTest::newRow("cut inside a UTF-8 sequence")
        << QByteArray("ab\xc3") << QString::fromLatin1("ab\xc3") << true;
    QTest::newRow("overlong form")
        << QByteArray("\xc0\xaf") << QString::fromLatin1("\xc0\xaf") << true;
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80") << QString::fromLatin1("\xed\xa0\x80") << true;
}

void PhnBookFileTest::CellBytesComeBackUnchanged() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(bool, latin1);
    const TCellText cell = DecodeCell(bytes.toStdString());
    QCOMPARE(cell.text, shown);
    QCOMPARE(cell.latin1, latin1);
    QCOMPARE(Bytes(EncodeCell(cell.text, cell.latin1)), bytes);
}

void PhnBookFileTest::EditedLatin1CellBeyondLatin1GoesOutAsUtf8() {
    TCellText cell = DecodeCell("M\xfcller");
    cell.text += QChar(0x20AC);
    QCOMPARE(Bytes(EncodeCell(cell.text, cell.latin1)), QByteArray("M\xc3\xbcller\xe2\x82\xac"));
}

void PhnBookFileTest::ReadRefusesWhatIsNoFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << "directory";
    QTest::newRow("pipe") << "pipe";
}

void PhnBookFileTest::ReadRefusesWhatIsNoFile() {
    QFETCH(QString, kind);
    TempDir dir;
    const std::string name = dir.File("book.phn");
    if (kind == "directory")
        QCOMPARE(::mkdir(name.c_str(), 0755), 0);
    else
        QCOMPARE(::mkfifo(name.c_str(), 0644), 0);
    QVERIFY(BookFileExists(name));
    // A pipe without a writer must not hang the reader.
    try {
        ReadBookFile(name);
        QFAIL("read something that is no file");
    } catch (const Exception& e) {
        QVERIFY2(QString::fromStdString(e.Message()).contains(QString::fromStdString(name)),
                 e.what());
    }
}

void PhnBookFileTest::WriteFailingMidwayLeavesTheEarlierFile() {
    TempDir dir;
    const std::string name = dir.File("book.phn");
    const std::string earlier = "0123:Office\r\n";
    Spit(name, earlier);
    const std::string big(64 * 1024, 'x');

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool failed = false;
    try {
        WriteBookFile(name, big);
    } catch (const Exception&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(failed);
    QCOMPARE(Slurp(name), earlier);
    // No half-written temporary file is left behind.
    QCOMPARE(dir.Entries(), std::vector<std::string>{"book.phn"});
}

void PhnBookFileTest::WriteKeepsPermissionsAndLinks() {
    TempDir dir;
    const std::string target = dir.File("real.phn");
    const std::string link = dir.File("book.phn");
    Spit(target, "old\r\n");
    QCOMPARE(::chmod(target.c_str(), 0640), 0);
    QCOMPARE(::symlink("real.phn", link.c_str()), 0);

    WriteBookFile(link, "new\r\n");

    struct stat st {};
    QCOMPARE(::lstat(link.c_str(), &st), 0);
    QVERIFY(S_ISLNK(st.st_mode));
    QCOMPARE(Slurp(target), std::string("new\r\n"));
    QCOMPARE(::stat(target.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void PhnBookFileTest::WriteIntoAMissingFolderFails() {
    TempDir dir;
    const std::string name = dir.File("missing/book.phn");
    try {
        WriteBookFile(name, "x\r\n");
        QFAIL("wrote into a folder that does not exist");
    } catch (const Exception& e) {
        QVERIFY2(QString::fromStdString(e.Message()).startsWith("Cannot create file "), e.what());
    }
}

QTEST_APPLESS_MAIN(PhnBookFileTest)
#include "PhnBookFileTest.moc"
