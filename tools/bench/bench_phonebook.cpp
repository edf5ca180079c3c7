// Costs of the phone book with the largest book the dialer was made for
// (32765 entries) through the real window, on whatever Qt platform is set
// (offscreen by default): Load from the file into the grid, Save from the
// grid to the file (median of several rounds each), and afterwards how long
// the shown window takes to paint, to answer events and to scroll to the
// end. Prints figures; asserts nothing.
//
//   bench_phonebook [--rounds N]   (7 unless given)
#include "Globals.h"
#include "IniFile.h"
#include "PhnBook.h"
#include "StringGrid.h"
#include "TApplication.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Book() writes exactly this many lines, and the printed summary reports the same count.
constexpr int Entries = 32765;

// Uses the steady clock, so a change to the wall clock cannot distort a measurement; only
// differences between two calls mean anything.
double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a copy so the caller's order survives. With an even count it picks the upper middle:
// {1,2,3,4} gives index 2, so 3. An empty vector would index out of range, but rounds is at least
// 1, so that never happens here.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times one call of f in milliseconds, including anything f waits for.
template <typename F> double TimeMs(F&& f) {
    const double start = NowMs();
    f();
    return NowMs() - start;
}

// Names and numbers of realistic length: "Surname Firstname 12345" and
// "+49 89 1234567".
std::string Book() {
    // The divisors 12 and 7 match these array sizes. Since they share no factor, a surname and
    // first-name pair repeats only every 84 entries.
    static const char* const surnames[] = {"Schneider", "Fischer", "Weber",  "Meyer",
                                           "Wagner",    "Becker",  "Schulz", "Hoffmann",
                                           "Koch",      "Richter", "Klein",  "Wolf"};
    static const char* const firstnames[] = {"Anna",   "Peter",   "Maria", "Thomas",
                                             "Sabine", "Michael", "Julia"};
    std::string book;
    // Assumes about 40 bytes per line. Entry 0 is "+49 89 1000000:Schneider Anna 0\r\n", which is
    // 33 bytes.
    book.reserve(Entries * 40);
    for (int i = 0; i < Entries; ++i) {
        // For i = 13 this gives 1000091, Fischer and Julia, so "+49 89 1000091:Fischer Julia
        // 13\r\n". The largest number is 1000000 + 32764 * 7 = 1229348, so every number has seven
        // digits.
        book += "+49 89 " + std::to_string(1000000 + i * 7) + ":" + surnames[i % 12] + " " +
                firstnames[i % 7] + " " + std::to_string(i) + "\r\n";
    }
    return book;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    // The i + 1 < argc bound ignores a trailing --rounds that has no value. A non-number reads as
    // 0, which max raises to 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    // A platform already chosen is kept. This must happen before TApplication is created, because
    // Qt reads the platform at that point.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    // The temporary folder lives until main returns. Both the profile and the book point into it,
    // so the user's own files are never touched.
    QTemporaryDir dir;
    AppDir = dir.path().toStdString() + "/";
    SettingsIni = std::make_unique<TIniFile>(AppDir + "qarnith2.ini");
    const std::string bookName = AppDir + "qarnith2.phn";
    const std::string book = Book();
    // Binary mode keeps the \r\n as written. The temporary stream closes at the end of this
    // statement, before the form is created and reads the file.
    std::ofstream(bookName, std::ios::binary) << book;

    std::vector<double> creates;
    std::vector<double> loads;
    std::vector<double> saves;
    {
        TPhoneBookForm* form = nullptr;
        // Construction is timed only once, so creates holds a single value.
        creates.push_back(TimeMs([&] { form = new TPhoneBookForm(); }));
        PhoneBookForm = form;
        for (int r = 0; r < rounds; ++r) {
            // Each round saves right after loading, so every save writes back the grid it has just
            // read.
            loads.push_back(TimeMs([&] { form->LoadItemOnClick(form->LoadItem); }));
            saves.push_back(TimeMs([&] { form->SaveItemOnClick(form->SaveItem); }));
        }
        // Compares the file after the last save with the generated text byte for byte; "NO" means
        // the round trip altered the book.
        std::ifstream in(bookName, std::ios::binary);
        const std::string again((std::istreambuf_iterator<char>(in)), {});
        std::printf("book: %d entries, %zu bytes, unchanged after save: %s\n", Entries, book.size(),
                    again == book ? "yes" : "NO");
        std::printf("create with start-up load: %.1f ms\n", creates.front());
        std::printf("load:  median %.1f ms (min %.1f, max %.1f) of %d rounds\n", Median(loads),
                    *std::min_element(loads.begin(), loads.end()),
                    *std::max_element(loads.begin(), loads.end()), rounds);
        std::printf("save:  median %.1f ms (min %.1f, max %.1f) of %d rounds\n", Median(saves),
                    *std::min_element(saves.begin(), saves.end()),
                    *std::max_element(saves.begin(), saves.end()), rounds);
        // This is the sum of the two medians, not the median of per-round sums.
        std::printf("load + save: %.1f ms\n", Median(loads) + Median(saves));

        QWidget* window = form->Window();
        const double shown = TimeMs([&] {
            window->show();
            QElapsedTimer limit;
            limit.start();
            // Each pass blocks for at most 10 ms waiting for events. If the window is never
            // exposed, the loop gives up after 10 s, and that time is printed as is.
            while (!window->windowHandle()->isExposed() && limit.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        });
        std::printf("show until exposed: %.1f ms\n", shown);
        std::vector<double> idle;
        for (int r = 0; r < rounds; ++r)
            idle.push_back(TimeMs([] { QCoreApplication::processEvents(); }));
        std::printf("processEvents with the book shown: median %.2f ms\n", Median(idle));
        // repaint paints synchronously, so the measured time covers the painting itself.
        const double repaint = TimeMs([&] { window->repaint(); });
        std::printf("repaint of the window: %.1f ms\n", repaint);
        const double toEnd = TimeMs([&] {
            // Moves the current cell to the last row before scrolling, so the paint shows the end
            // of a 32765-row grid.
            form->StringGrid1->SetCurrentCell(0, form->StringGrid1->RowCount() - 1);
            form->StringGrid1->scrollToBottom();
            window->repaint();
        });
        std::printf("jump to the last row and paint: %.1f ms\n", toEnd);
        const double insert = TimeMs([&] {
            form->StringGrid1->SetCurrentCell(0, 1);
            // Inserting and then deleting leaves the book at its earlier length, so the save at
            // destruction writes the same rows.
            form->InsertItemOnClick(form->InsertItem);
            form->DeleteItemOnClick(form->DeleteItem);
        });
        std::printf("insert and delete at the first row: %.1f ms\n", insert);
        // Cleared first, so the global never points at a form that is being destroyed.
        PhoneBookForm = nullptr;
        const double destroy = TimeMs([&] { delete form; });
        std::printf("destroy with shutdown save: %.1f ms\n", destroy);
    }
    // Released while the temporary folder still exists, because dir is destroyed only when main
    // returns.
    SettingsIni.reset();
    return 0;
}
