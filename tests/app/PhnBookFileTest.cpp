/*
 * Tests the phone-book file functions: splitting file bytes into lines, splitting a line into
 * phone and name, decoding and encoding a cell's bytes, fitting an edited cell into a line, and
 * saving with WriteBookFile under hard conditions. Most tests are data-driven: a slot named X_data
 * adds columns and rows, and QTest runs X once per row, which reads them with QFETCH. Helpers from
 * TestFiles make temporary folders, special nodes, small file systems and runs as another user.
 * The save tests snapshot the book's bytes, the folder's entries and the file's stat facts, then
 * compare them after the save. Tests that need root skip otherwise.
 */
#include "PhnBookFile.h"

#include "Exception.h"
#include "TestFiles.h"

#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Lines = std::vector<std::string>;
// Registers Lines as a metatype so that it can serve as a QTest column type in addColumn<Lines>
// and QFETCH.
Q_DECLARE_METATYPE(Lines)

namespace {

// Passes the size explicitly so that embedded NUL bytes are kept; the const char* constructor
// would stop at the first NUL, turning "a\0b" (3 bytes) into "a".
QByteArray Bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The message of the exception that writing gave; empty when it wrote.
std::string WriteMessage(const std::string& name, const std::string& data) {
    // Only Exception is caught; any other exception escapes and fails the calling test.
    try {
        WriteBookFile(name, data);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

} // namespace

// Each private slot is one test. A slot with a _data twin runs once for each row that the twin
// adds.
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
    void EditOfACellIsMadeFit_data();
    void EditOfACellIsMadeFit();

    // From here on the tests work on real files inside a TempDir and check the book on disk.
    void ReadAndWriteRefuseWhatIsNoFile_data();
    void ReadAndWriteRefuseWhatIsNoFile();
    void WriteFailingMidwayLeavesTheEarlierFile_data();
    void WriteFailingMidwayLeavesTheEarlierFile();
    void WriteKeepsPermissionsAndLinks();
    void WriteKeepsOwnerGroupAndAttributes_data();
    void WriteKeepsOwnerGroupAndAttributes();
    void KillDuringSavesLeavesNoTemporaryFile();
    void ANewFileLeftByAKilledSaveGoesWithTheNext_data();
    void ANewFileLeftByAKilledSaveGoesWithTheNext();
    void WriteIntoAMissingFolderFails();
    void WriteRefusesABookTheUserMayNotWrite_data();
    void WriteRefusesABookTheUserMayNotWrite();
    void WriteInPlaceWhereNoSecondFileWillDo_data();
    void WriteInPlaceWhereNoSecondFileWillDo();
};

// CR LF, a lone LF and a lone CR each end a line. An end at the very end of the data adds no empty
// last line. A line longer than 255 bytes goes on as the next line.
void PhnBookFileTest::LineEnds_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Lines>("lines");
    // Exactly 255 bytes, the longest line. With "yz" appended (257 bytes) it reads as the line cut
    // and then the line "yz".
    const std::string cut(255, 'x');
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc\r\n") << Lines{"a", "b", "c"};
    QTest::newRow("LF only") << QByteArray("a\nb\nc\n") << Lines{"a", "b", "c"};
    QTest::newRow("CR only") << QByteArray("a\rb\rc\r") << Lines{"a", "b", "c"};
    // LF followed by CR is two ends, not one pair, so an empty line lies between them.
    QTest::newRow("LF CR gives an empty line") << QByteArray("a\n\rb") << Lines{"a", "", "b"};
    QTest::newRow("last line without an end") << QByteArray("a\r\nb") << Lines{"a", "b"};
    // 0x1A ends a line on its own, so after a final CR LF it still ends one more, empty line.
    QTest::newRow("0x1A after the last CR LF") << QByteArray("a\r\n\x1a") << Lines{"a", ""};
    // The LF after 0x1A is not swallowed as part of the end: "a" ends at 0x1A, the LF ends an
    // empty line, and "b" ends at the last 0x1A.
    QTest::newRow("0x1A takes no LF along") << QByteArray("a\x1a\nb\x1a") << Lines{"a", "", "b"};
    QTest::newRow("empty lines") << QByteArray("\r\n\r\na\r\n") << Lines{"", "", "a"};
    QTest::newRow("empty file") << QByteArray() << Lines{};
    QTest::newRow("line of 255 with its end") << Bytes(cut + "\r\nb") << Lines{cut, "b"};
    QTest::newRow("long line goes on in the next")
        << Bytes(cut + "yz\r\nb") << Lines{cut, "yz", "b"};
    QTest::newRow("long line ending at the file's end") << Bytes(cut + "y") << Lines{cut, "y"};
    // The size 4 is needed because the literal holds a NUL. The expected line keeps the NUL as an
    // ordinary byte.
    QTest::newRow("NUL is text") << QByteArray("a\0b\n", 4) << Lines{std::string("a\0b", 3)};
}

void PhnBookFileTest::LineEnds() {
    QFETCH(QByteArray, data);
    QFETCH(Lines, lines);
    // QByteArray::toStdString copies by size, so NUL bytes reach SplitBookLines unchanged.
    QCOMPARE(SplitBookLines(data.toStdString()), lines);
}

// The first colon separates phone from name, except that a colon at the very start leaves the
// whole line as the name. A line without a colon is all name. savedAgain checks that JoinBookEntry
// rebuilds the line.
void PhnBookFileTest::EntryOfALine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("savedAgain"); // empty: no line
    QTest::newRow("phone and empty name") << "0123:"
                                          << "0123"
                                          << ""
                                          << "0123:";
    // An empty phone joins as the name alone, so ":abc" comes back unchanged.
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
    // Only the first colon splits, so "2:3" stays whole as the name.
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
    // A lone colon is a leading colon, so it is kept as the name.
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
    // The round trip must give back the original line, byte for byte.
    QCOMPARE(QString::fromStdString(JoinBookEntry(entry.phone, entry.name)), savedAgain);
}

// Join followed by Split is not always the identity. These rows pin down how a written line reads
// back when a cell holds a colon or is too long.
void PhnBookFileTest::LineOfAnEntry_data() {
    QTest::addColumn<QByteArray>("phone");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("readBackPhone");
    QTest::addColumn<QByteArray>("readBackName");
    // With no phone the name is written alone, so its own colon later reads as the separator:
    // phone "a", name "b".
    QTest::newRow("name with a colon, no phone")
        << QByteArray() << QByteArray("a:b") << QByteArray("a:b") << QByteArray("a")
        << QByteArray("b");
    // "1:2" and "X" join to "1:2:X", which reads back as phone "1" and name "2:X".
    QTest::newRow("phone with a colon")
        << QByteArray("1:2") << QByteArray("X") << QByteArray("1:2:X") << QByteArray("1")
        << QByteArray("2:X");
    const QByteArray phone255(255, '9');
    // 255 bytes of phone fill the line, so the name and its colon are dropped. The line then has
    // no colon and reads back as a name.
    QTest::newRow("phone of 255 leaves no room")
        << phone255 << QByteArray("Name") << phone255 << QByteArray() << phone255;
    // 250 bytes of phone plus the colon make 251, leaving 4 bytes of name ("Offi") for 255 in all.
    QTest::newRow("cut in all at 255")
        << QByteArray(250, '1') << QByteArray("Office") << QByteArray(250, '1') + ":Offi"
        << QByteArray(250, '1') << QByteArray("Offi");
    // A name of 300 bytes on its own is cut to 255.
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

// Valid UTF-8 (ASCII included) decodes as such with latin1 false. Otherwise each byte is taken as
// one Latin-1 character with latin1 true. Both cases must encode back to the same bytes.
void PhnBookFileTest::CellBytesComeBackUnchanged_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("latin1");
    QTest::newRow("ASCII") << QByteArray("Office") << "Office" << false;
    QTest::newRow("UTF-8") << QByteArray("M\xc3\xbcller") << QString::fromUtf8("Müller") << false;
    QTest::newRow("code page byte")
        << QByteArray("M\xfcller") << QString::fromUtf8("Müller") << true;
    // A lead byte without its continuation is not valid UTF-8, so the whole cell falls back to
    // Latin-1.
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
    // Encoding with the flag that decoding gave must give back exactly the original bytes.
    QCOMPARE(Bytes(EncodeCell(cell.text, cell.latin1)), bytes);
}

// A character above 0xFF cannot be written as Latin-1, so the whole cell goes out as UTF-8. The ü
// becomes C3 BC, and the added character becomes E2 82 AC.
void PhnBookFileTest::EditedLatin1CellBeyondLatin1GoesOutAsUtf8() {
    TCellText cell = DecodeCell("M\xfcller");
    cell.text += QChar(0x20AC);
    QCOMPARE(Bytes(EncodeCell(cell.text, cell.latin1)), QByteArray("M\xc3\xbcller\xe2\x82\xac"));
}

// before is the cell before the edit, edited is the text after it, and cursor is the position
// after it. Line breaks (CR, LF, 0x1A) become blanks, with CR LF as a single one. Inserted text
// just before the cursor is cut until the cell's bytes fit MaxBookLine, and the text after the
// cursor is kept.
void PhnBookFileTest::EditOfACellIsMadeFit_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<QString>("fitted");
    QTest::addColumn<int>("cursorAfter");
    const QString x254(254, 'x');
    const QString x255(255, 'x');
    const QChar u(0xFC);                                    // 2 bytes in UTF-8, 1 in Latin-1
    const QString phone = QString::fromUcs4(U"\U0001F4DE"); // 4 bytes, 2 units
    QTest::newRow("pasted line breaks become blanks")
        << ""
        << "9\r\n8:Evil\x1aZ" << 11 << false << "9 8:Evil Z" << 10;
    QTest::newRow("LF CR are two breaks") << "a"
                                          << "a\n\rb" << 4 << false << "a  b" << 4;
    QTest::newRow("cursor between CR and LF") << ""
                                              << "a\r\nb" << 2 << false << "a b" << 2;
    QTest::newRow("fits as it is") << "" << x255 << 255 << false << x255 << 255;
    QTest::newRow("typing stops at 255 bytes") << x255 << x255 + "y" << 256 << false << x255 << 255;
    // "xy" plus 254 x is 256 bytes. The typed "y" before the cursor is removed, and the cursor
    // steps back from 2 to 1.
    QTest::newRow("typing in the middle of a full cell")
        << x255 << "xy" + x254 << 2 << false << x255 << 1;
    // "a", 300 z and "b" are 302 bytes. The pasted run is cut to 253 z so that the result is 255
    // bytes, and the cursor follows to 254.
    QTest::newRow("paste is cut, the rest kept")
        << "ab"
        << "a" + QString(300, 'z') + "b" << 301 << false << "a" + QString(253, 'z') + "b" << 254;
    QTest::newRow("replacing a selection")
        << "a" + QString(250, 'o') + "b"
        << "a" + QString(300, 'n') + "b" << 301 << false << "a" + QString(253, 'n') + "b" << 254;
    // In UTF-8 the ü takes 2 bytes, making 256, so it is dropped and the cursor returns to 254.
    QTest::newRow("UTF-8 counts its bytes") << x254 << x254 + u << 255 << false << x254 << 254;
    QTest::newRow("Latin-1 cell counts one byte")
        << x254 << x254 + u << 255 << true << x254 + u << 255;
    QTest::newRow("Latin-1 cell that must turn UTF-8")
        << QString(200, u) << QString(200, u) + QChar(0x20AC) << 201 << true << QString(200, u)
        << 200;
    // 251 bytes plus two 4-byte characters are 259. Only the first fits (255 bytes), and the
    // second is dropped whole, never as a lone UTF-16 unit, so the cursor is 251 + 2 = 253.
    QTest::newRow("no half character") << QString(251, 'x') << QString(251, 'x') + phone + phone
                                       << 255 << false << QString(251, 'x') + phone << 253;
    // The CR LF becomes one blank at byte 255, so "z" no longer fits, and the cursor ends at 255.
    QTest::newRow("break at the cut")
        << x254 << x254 + "\r\nz" << 257 << false << x254 + " " << 255;
}

void PhnBookFileTest::EditOfACellIsMadeFit() {
    QFETCH(QString, before);
    QFETCH(QString, edited);
    QFETCH(int, cursor);
    QFETCH(bool, latin1);
    QFETCH(QString, fitted);
    QFETCH(int, cursorAfter);
    int at = cursor;
    const QString text = FitCellText(before, edited, at, latin1);
    QCOMPARE(text, fitted);
    QCOMPARE(at, cursorAfter);
    // Every fitted result must fit a line as counted in the cell's own encoding.
    QVERIFY(CellByteCount(text, latin1) <= MaxBookLine);
    // Fit text stays as it is.
    QCOMPARE(FitCellText(text, text, at, latin1), text);
    // Fitting already fit text must leave the cursor unchanged too.
    QCOMPARE(at, cursorAfter);
}

// error is the errno whose text the refused write must report: EISDIR for a folder, ELOOP for a
// symlink loop, and EINVAL for the other non-regular nodes.
void PhnBookFileTest::ReadAndWriteRefuseWhatIsNoFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("directory") << "directory" << EISDIR;
    QTest::newRow("pipe") << "pipe" << EINVAL;
    QTest::newRow("socket") << "socket" << EINVAL;
    QTest::newRow("device") << "device" << EINVAL;
    QTest::newRow("link to device") << "link to device" << EINVAL;
    QTest::newRow("link loop") << "link loop" << ELOOP;
}

void PhnBookFileTest::ReadAndWriteRefuseWhatIsNoFile() {
    QFETCH(QString, kind);
    QFETCH(int, error);
    TempDir dir;
    const std::string name = dir.File("book.phn");
    // MakeNoFile puts a node of the named kind at name; a non-empty result says why it could not,
    // and the row is skipped.
    const std::string reason = MakeNoFile(kind.toStdString(), name);
    if (!reason.empty())
        QSKIP(reason.c_str());
    // Every kind but the loop counts as existing, since a loop cannot be resolved to any node.
    QCOMPARE(BookFileExists(name), kind != "link loop");
    // A pipe without a writer must not hang the reader.
    try {
        ReadBookFile(name);
        QFAIL("read something that is no file");
    } catch (const Exception& e) {
        // Whatever the reason, the message must name the file.
        QVERIFY2(QString::fromStdString(e.Message()).contains(QString::fromStdString(name)),
                 e.what());
    }
    // Nor is it written over, or through.
    const std::vector<std::string> entries = EntriesOf(dir.Path());
    // The node, its ".dev" sibling and the folder entries are recorded so that the refused write
    // can be shown to have changed none of them.
    const std::string state = NodeState(name);
    const std::string device = NodeState(name + ".dev");
    // The message is exact: "Cannot create file <name>. " followed by the strerror text of the
    // expected errno.
    QCOMPARE(QString::fromStdString(WriteMessage(name, "1:One\r\n")),
             QString::fromStdString("Cannot create file " + name + ". " + std::strerror(error)));
    QCOMPARE(NodeState(name), state);
    QCOMPARE(NodeState(name + ".dev"), device);
    QCOMPARE(EntriesOf(dir.Path()), entries);
}

void PhnBookFileTest::WriteFailingMidwayLeavesTheEarlierFile_data() {
    QTest::addColumn<QString>("how");
    // Stands in for a full disk, and holds for root too.
    QTest::newRow("file-size limit") << "limit";
    // No room for a temporary file beside the book, and none for its bytes:
    // no reason to write the book in place.
    QTest::newRow("full file system") << "full";
    // Written in place on a full file system: the room for the new text is
    // made sure of before the first old byte is overwritten.
    QTest::newRow("full, book with another hard link") << "full hard link";
    // Where the file system cannot reserve room, the part beyond the old end
    // is written first, and cut off again when there is no room.
    QTest::newRow("full ext2, book with another hard link") << "full ext2 hard link";
    // These two rows need root to set up a book of another user, and are skipped without it.
    QTest::newRow("full, shared book in a folder the user may not write") << "full shared";
    QTest::newRow("full, another user's book in a sticky folder") << "full sticky";
}

// Makes a save fail for lack of room, either through a file-size limit or through a filled small
// file system. It then checks that the old book is intact, that the message is exact and that no
// new entry is left. On a file system that is emptied again, a second save must succeed whole.
void PhnBookFileTest::WriteFailingMidwayLeavesTheEarlierFile() {
    QFETCH(QString, how);
    TempDir dir;
    // A TSmallExt2 is held through a TSmallTmpfs pointer. It stays null for the file-size limit
    // row and is only used when full is set.
    std::unique_ptr<TSmallTmpfs> tmpfs;
    const bool full = how.startsWith("full");
    const bool asUser = how == "full shared" || how == "full sticky";
    if (asUser && ::geteuid() != 0)
        QSKIP("needs root to set up another user's book");
    if (how == "full ext2 hard link") {
        tmpfs = std::make_unique<TSmallExt2>(dir.File("fs"));
        if (!tmpfs->Reason().empty())
            QSKIP(tmpfs->Reason().c_str());
    } else if (full) {
        tmpfs = std::make_unique<TSmallTmpfs>(dir.File("fs"));
        if (!tmpfs->Reason().empty())
            QSKIP(tmpfs->Reason().c_str());
    }
    // On a full file system the book lives inside it, under fs/home, so that its saves run out of
    // room.
    const std::string folder = full ? dir.File("fs/home") : dir.Path();
    // EEXIST is accepted, since the folder may already exist.
    QCOMPARE(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST, true);
    const std::string name = folder + "/book.phn";
    // On ext2 a book of several pages, so that a write that overwrote its
    // first pages before running out of room would show.
    std::string earlier = "0123:Office\r\n";
    // Each added line is 13 bytes, like the first, so the book is 13 + 1000 × 13 = 13013 bytes.
    if (how == "full ext2 hard link")
        for (int i = 0; i < 1000; ++i)
            earlier += std::to_string(1000 + i) + ":Office\r\n";
    Spit(name, earlier);
    // 64 KiB, far above the 4096-byte limit and too much for the filled file system.
    const std::string big(64 * 1024, 'x');
    // Both rows ending in "hard link" give the book a second name, which makes the save write in
    // place.
    if (how.endsWith("hard link"))
        QCOMPARE(::link(name.c_str(), (folder + "/other.phn").c_str()), 0);
    if (asUser) {
        // The temporary folder becomes passable but not listable for others, and the book becomes
        // writable by all, so that the ordinary user can reach and write it.
        QCOMPARE(::chmod(dir.Path().c_str(), 0711), 0);
        QCOMPARE(::chmod(name.c_str(), 0666), 0);
    }
    if (how == "full sticky") {
        // A sticky folder writable by all, holding a book owned by uid 1001, so that the user
        // writing it is not its owner.
        QCOMPARE(::chmod(folder.c_str(), 01777), 0);
        QCOMPARE(::chown(name.c_str(), 1001, 1001), 0);
    }
    const std::vector<std::string> entries = EntriesOf(folder);

    // The current limit is saved so that it can be put back before any check, leaving later tests
    // unlimited.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (full) {
        QVERIFY(tmpfs->Fill());
    } else {
        rlimit limited = saved;
        // The cap is 4096 bytes, below the 64 KiB of text, so the save fails partway.
        limited.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    // No room for a new file: "create"; no room for the text in place: "write".
    const std::string expected = std::string("Cannot ") + (how == "full" ? "create" : "write") +
                                 " file " + name + ". " + std::strerror(ENOSPC);
    std::string message;
    if (asUser) {
        // The lambda checks the message itself and prints any mismatch. message is then set to
        // expected, so the later checks rest on the run reporting Done.
        const TUserRun run = AsOrdinaryUser([&] {
            message = WriteMessage(name, big);
            if (message != expected)
                std::fprintf(stderr, "as user nobody: %s\n", message.c_str());
            return message == expected;
        });
        message = expected;
        QVERIFY(run == TUserRun::Done);
    } else {
        message = WriteMessage(name, big);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // Whatever failed, the book still holds exactly its earlier bytes.
    QCOMPARE(Slurp(name), earlier);
    QVERIFY2(!message.empty(), "the save did not fail");
    if (full)
        QCOMPARE(QString::fromStdString(message), QString::fromStdString(expected));
    // No half-written temporary file is left behind.
    QCOMPARE(EntriesOf(folder), entries);
    // Emptying the file system gives room again, and a save must then succeed with all 64 KiB.
    if (full) {
        // Once there is room again, the book is saved whole.
        tmpfs->Empty();
        QCOMPARE(QString::fromStdString(WriteMessage(name, big)), QString());
        QCOMPARE(Slurp(name), big);
    }
}

// Saving through a symlink writes the file it points to. The link stays a link, and the target
// keeps its mode 0640.
void PhnBookFileTest::WriteKeepsPermissionsAndLinks() {
    TempDir dir;
    const std::string target = dir.File("real.phn");
    const std::string link = dir.File("book.phn");
    Spit(target, "old\r\n");
    QCOMPARE(::chmod(target.c_str(), 0640), 0);
    // The relative target resolves against the link's own folder, here the temporary folder.
    QCOMPARE(::symlink("real.phn", link.c_str()), 0);

    WriteBookFile(link, "new\r\n");

    struct stat st {};
    QCOMPARE(::lstat(link.c_str(), &st), 0);
    QVERIFY(S_ISLNK(st.st_mode));
    QCOMPARE(Slurp(target), std::string("new\r\n"));
    QCOMPARE(::stat(target.c_str(), &st), 0);
    // Masking with 07777 compares the permission bits and the setuid, setgid and sticky bits,
    // ignoring the file type.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void PhnBookFileTest::WriteKeepsOwnerGroupAndAttributes_data() {
    QTest::addColumn<QString>("who");
    // Root saves another user's book, replacing it.
    QTest::newRow("root") << "root";
    // The owner saves it, the group one the owner is in.
    QTest::newRow("owner") << "owner";
}

// A book replaced by a save keeps owner, group, mode, access list and
// extended attributes.
void PhnBookFileTest::WriteKeepsOwnerGroupAndAttributes() {
    QFETCH(QString, who);
    if (::geteuid() != 0)
        QSKIP("needs root to give the book to another owner and group");
    TempDir dir;
    const std::string name = dir.File("book.phn");
    Spit(name, "1:One\n");
    // Root saves a book owned by uid 1001. In the owner row the book belongs to uid 65534, who
    // saves it. Both rows use group 1234.
    QCOMPARE(::chown(name.c_str(), who == "root" ? 1001 : 65534, 1234), 0);
    QCOMPARE(::chmod(name.c_str(), 0640), 0);
    // GrantUser adds an access-list entry for uid 1002 and returns a reason when it cannot, in
    // which case the test is skipped.
    const std::string reason = GrantUser(name, 1002);
    if (!reason.empty())
        QSKIP(reason.c_str());
    if (::setxattr(name.c_str(), "user.tag", "kept", 4, 0) != 0)
        QSKIP(qPrintable(QString("no extended attributes here: ") + std::strerror(errno)));
    const TFileFacts before = FactsOf(name);
    // The access list must exist before the save, or its survival would prove nothing.
    QCOMPARE(before.attributes.count("system.posix_acl_access"), std::size_t(1));
    // The watch counts how often the folder sees the book replaced. The count of 1 checked later
    // shows that the save made a new file and renamed it over the book.
    FolderWatch watch(dir.Path());
    QVERIFY(watch.Valid());
    if (who == "root") {
        QCOMPARE(QString::fromStdString(WriteMessage(name, "2:Two\r\n")), QString());
    } else {
        // A folder writable by all lets the ordinary user create the new file beside the book.
        QCOMPARE(::chmod(dir.Path().c_str(), 0777), 0);
        QVERIFY(AsOrdinaryUser([&] { return WriteMessage(name, "2:Two\r\n").empty(); }, {1234}) ==
                TUserRun::Done);
    }
    QCOMPARE(Slurp(name), std::string("2:Two\r\n"));
    QCOMPARE(watch.Replacements("book.phn"), 1);
    const TFileFacts after = FactsOf(name);
    // Owner, group, mode, access list and extended attributes must all match; on failure both sets
    // of facts are printed.
    QVERIFY2(after == before,
             (std::ostringstream() << before << " became " << after).str().c_str());
    QCOMPARE(EntriesOf(dir.Path()), std::vector<std::string>{"book.phn"});
}

// Killed by SIGKILL again and again while saving a large book, the program
// leaves the book old or new, whole, and no other file.
void PhnBookFileTest::KillDuringSavesLeavesNoTemporaryFile() {
    TempDir dir;
    const std::string name = dir.File("book.phn");
    std::string odd, even;
    // Each line is 7 + 7 + 60 + 1 + 2 = 77 bytes, so each book is 19,250,000 bytes. Odd and even
    // differ only in the last digit of each line, so their sizes are equal.
    for (int i = 0; i < 250000; ++i) {
        const std::string line = std::to_string(1000000 + i) + ":Entry " + std::string(60, 'n');
        odd += line + "1\r\n";
        even += line + "2\r\n";
    }
    Spit(name, odd);
    bool second = false;
    // The lambda alternates between even and odd on each call. KillDuringSaves returns the time of
    // one save in microseconds, which must be positive.
    const long saveUs = KillDuringSaves(
        [&] {
            second = !second;
            WriteBookFile(name, second ? even : odd);
        },
        20);
    QVERIFY(saveUs > 0);
    qInfo("one save of %zu bytes took %ld us", odd.size(), saveUs);
    const std::string after = Slurp(name);
    // The content must be one whole version; only its size is printed on failure.
    QVERIFY2(after == odd || after == even, qPrintable(QString::number(after.size())));
    // A kill between naming the new file and its rename leaves it at one
    // fixed name, which the next save takes away.
    for (const std::string& entry : EntriesOf(dir.Path()))
        QVERIFY2(entry == "book.phn" || entry == ".book.phn.saved", entry.c_str());
    // One more save, uninterrupted, must take away any leftover new file.
    WriteBookFile(name, odd);
    QCOMPARE(EntriesOf(dir.Path()), std::vector<std::string>{"book.phn"});
}

void PhnBookFileTest::ANewFileLeftByAKilledSaveGoesWithTheNext_data() {
    QTest::addColumn<bool>("writerAlive");
    QTest::newRow("its writer killed") << false;
    QTest::newRow("its writer still saving") << true;
}

// The new file a save names just before its rename: one a killed writer left
// is taken away by the next save; one a live writer holds (locked) is not.
void PhnBookFileTest::ANewFileLeftByAKilledSaveGoesWithTheNext() {
    QFETCH(bool, writerAlive);
    TempDir dir;
    const std::string name = dir.File("book.phn");
    const std::string leftOver = dir.File(".book.phn.saved");
    Spit(name, "1:One\r\n");
    Spit(leftOver, "1:Half");
    const int held = ::open(leftOver.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    // An exclusive flock on the leftover plays the writer that is still saving.
    if (writerAlive)
        QCOMPARE(::flock(held, LOCK_EX), 0);
    // The save succeeds either way; only what happens to the leftover differs.
    QCOMPARE(QString::fromStdString(WriteMessage(name, "2:Two\r\n")), QString());
    ::close(held);
    QCOMPARE(Slurp(name), std::string("2:Two\r\n"));
    if (writerAlive)
        QCOMPARE(EntriesOf(dir.Path()), (std::vector<std::string>{".book.phn.saved", "book.phn"}));
    else
        QCOMPARE(EntriesOf(dir.Path()), std::vector<std::string>{"book.phn"});
}

// A save into a folder that does not exist fails while making its file, with the "Cannot create
// file " message.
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

void PhnBookFileTest::WriteRefusesABookTheUserMayNotWrite_data() {
    QTest::addColumn<QString>("how");
    // No write permission for anybody: read-only, for root as well.
    QTest::newRow("mode 0444") << "0444";
    QTest::newRow("mode 0444 behind a link") << "0444 link";
    // Writable by its owner only, in a folder everybody may write.
    QTest::newRow("another user's book") << "other owner";
    // The user's own book in the user's own folder, made read-only.
    QTest::newRow("mode 0444 as an ordinary user") << "0444 user";
}

void PhnBookFileTest::WriteRefusesABookTheUserMayNotWrite() {
    QFETCH(QString, how);
    TempDir dir;
    const std::string real = dir.File("real.phn");
    // In the link row the book is reached through a symlink to real.phn; otherwise the book is
    // real.phn itself.
    const std::string name = how == "0444 link" ? dir.File("book.phn") : real;
    const std::string earlier = "1:One\r\n";
    Spit(real, earlier);
    if (how == "0444 link")
        QCOMPARE(::symlink("real.phn", name.c_str()), 0);
    std::string message;
    // As user nobody the save is refused with the usual message.
    const auto refusedToUser = [&] {
        return AsOrdinaryUser([&] {
            return WriteMessage(name, "new\r\n") ==
                   "Cannot create file " + name + ". Permission denied";
        });
    };
    if (how == "0444 user") {
        QCOMPARE(::chmod(real.c_str(), 0444), 0);
        // As root, folder and book are handed to uid 65534, so that the user run below writes its
        // own book in its own folder.
        if (::geteuid() == 0) {
            QCOMPARE(::chown(dir.Path().c_str(), 65534, 65534), 0);
            QCOMPARE(::chown(real.c_str(), 65534, 65534), 0);
        }
        const TUserRun run = refusedToUser();
        // CannotDrop means the switch of user failed, which is a reason to skip, not a failure.
        if (run == TUserRun::CannotDrop)
            QSKIP("root cannot become user nobody here");
        QVERIFY(run == TUserRun::Done);
    } else if (how == "other owner") {
        if (::geteuid() != 0)
            QSKIP("needs a book of another user: run as root");
        // The folder is open to all, but the book stays 0644 and owned by root, so the other user
        // may not write it.
        QCOMPARE(::chmod(dir.Path().c_str(), 0777), 0);
        QCOMPARE(::chmod(real.c_str(), 0644), 0);
        const TUserRun run = refusedToUser();
        if (run == TUserRun::CannotDrop)
            QSKIP("root cannot become user nobody here");
        QVERIFY(run == TUserRun::Done);
    } else {
        // In both 0444 rows the save runs as the current user, and a book nobody may write is
        // refused even for root.
        QCOMPARE(::chmod(real.c_str(), 0444), 0);
        message = WriteMessage(name, "new\r\n");
        QCOMPARE(QString::fromStdString(message),
                 QString::fromStdString("Cannot create file " + name + ". Permission denied"));
    }
    // The refused save must leave the book's bytes as they were.
    QCOMPARE(Slurp(real), earlier);
    struct stat st {};
    QCOMPARE(::lstat(name.c_str(), &st), 0);
    // A link must still be a link, and a plain book must not have become one.
    QCOMPARE(S_ISLNK(st.st_mode), how == "0444 link");
    QCOMPARE(::stat(real.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(how == "other owner" ? 0644 : 0444));
    // Not given away by a rewrite.
    QCOMPARE(st.st_uid, how == "0444 user" && ::geteuid() == 0 ? uid_t(65534) : ::geteuid());
    // The link row has both the link and the real book; every other row has only the book.
    QCOMPARE(dir.Entries().size(), std::size_t(how == "0444 link" ? 2 : 1));
}

void PhnBookFileTest::WriteInPlaceWhereNoSecondFileWillDo_data() {
    QTest::addColumn<QString>("how");
    // Replacing the book would split it from its second name, so it must be written in place.
    QTest::newRow("book with another hard link") << "hard link";
    QTest::newRow("shared book in a folder the user may not write") << "shared";
    QTest::newRow("name too long for a temporary name beside it") << "long name";
    QTest::newRow("folder made immutable") << "immutable";
    // The folder refuses to replace another user's book.
    QTest::newRow("another user's book in a sticky folder") << "sticky";
    // The same for root without the owner's rights, who could keep the
    // owner of a new file.
    QTest::newRow("another user's book in a sticky folder, root without the owner's rights")
        << "sticky root";
    // A replacement would take the book from its owner.
    QTest::newRow("another user's book shared with the user's group") << "group";
}

// Each row makes replacing the book impossible or wrong, so the save must succeed in place. The
// checks then find the same inode, owner, group and mode, the new content only, and no new entry.
void PhnBookFileTest::WriteInPlaceWhereNoSecondFileWillDo() {
    QFETCH(QString, how);
    TempDir dir;
    // A name of 250 characters leaves no room in the folder's name length for a longer temporary
    // name beside it.
    const std::string name = dir.File(how == "long name" ? std::string(250, 'b') : "book.phn");
    const std::string other = dir.File("other.phn");
    Spit(name, "1:One\r\n2:Two\r\n3:Three\r\n");
    QCOMPARE(::chmod(name.c_str(), 0664), 0);
    if (how == "hard link")
        QCOMPARE(::link(name.c_str(), other.c_str()), 0);
    // Held open, so that a replacement could not be handed the same inode
    // number again.
    const int held = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    // The guard closes the descriptor on every exit, including skips and failed checks.
    const auto release = qScopeGuard([held] { ::close(held); });
    const std::string data = "9:Nine\r\n";
    const bool asUser =
        how == "shared" || how == "sticky" || how == "group" || how == "sticky root";
    if ((how == "sticky" || how == "group" || how == "sticky root") && ::geteuid() != 0)
        QSKIP("needs root to give the book to another user");
    std::vector<gid_t> groups;
    if (how == "shared") {
        QCOMPARE(::chmod(name.c_str(), 0666), 0);
        // The book is writable by all, but the folder is not writable, so no new file can be made
        // there.
        QCOMPARE(::chmod(dir.Path().c_str(), 0555), 0);
    } else if (how == "sticky" || how == "sticky root") {
        // The book belongs to uid 1001 and the folder to uid 1002. In a sticky folder only the
        // file's or the folder's owner may rename over the file, so the writer cannot replace it.
        QCOMPARE(::chown(name.c_str(), 1001, 1001), 0);
        // Nor is the folder the writer's.
        QCOMPARE(::chown(dir.Path().c_str(), 1002, 1002), 0);
        QCOMPARE(::chmod(name.c_str(), 0666), 0);
        QCOMPARE(::chmod(dir.Path().c_str(), 01777), 0);
    } else if (how == "group") {
        // The owner is 1001 and the book is shared with group 1234, which the user run gets. The
        // writable folder would allow a replacement, but that new file would not keep the owner.
        QCOMPARE(::chown(name.c_str(), 1001, 1234), 0);
        QCOMPARE(::chmod(name.c_str(), 0660), 0);
        QCOMPARE(::chmod(dir.Path().c_str(), 0777), 0);
        groups = {1234};
    }
    struct stat before {};
    // The facts are taken through the held descriptor, which stays tied to the original inode.
    QCOMPARE(::fstat(held, &before), 0);

    if (asUser) {
        const auto saved = [&] { return WriteMessage(name, data).empty(); };
        const TUserRun run =
            how == "sticky root" ? AsRootWithoutOwnerRights(saved) : AsOrdinaryUser(saved, groups);
        // The folder is set back to 0700 before the skip check, so that it is not left at 0555 or
        // 01777 whatever the run did.
        QCOMPARE(::chmod(dir.Path().c_str(), 0700), 0);
        if (run == TUserRun::CannotDrop)
            QSKIP("root cannot become user nobody here");
        QVERIFY(run == TUserRun::Done);
    } else if (how == "immutable") {
        const std::string reason = SetImmutable(dir.Path(), true);
        if (!reason.empty())
            QSKIP(reason.c_str());
        const std::string message = WriteMessage(name, data);
        // The folder is made mutable again before the message is compared, so a failed check
        // cannot leave a folder that cannot be removed.
        QCOMPARE(SetImmutable(dir.Path(), false), std::string());
        QCOMPARE(QString::fromStdString(message), QString());
    } else {
        QCOMPARE(QString::fromStdString(WriteMessage(name, data)), QString());
    }

    QCOMPARE(Slurp(name), data); // shortened to the new text, nothing of the old left
    if (how == "hard link")
        QCOMPARE(Slurp(other), data);
    // The very same file, with its owner and mode, and nothing else beside it.
    struct stat after {};
    QCOMPARE(::stat(name.c_str(), &after), 0);
    // The held descriptor keeps the old inode in use, so a replacement could not reuse its number;
    // the same number therefore means the book was written in place.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(dir.Entries().size(), std::size_t(how == "hard link" ? 2 : 1));
}

// Builds main without a Qt application object, since none of these tests needs one.
QTEST_APPLESS_MAIN(PhnBookFileTest)
#include "PhnBookFileTest.moc"
