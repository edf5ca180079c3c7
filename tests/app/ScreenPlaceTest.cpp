// Where a window restored from a profile goes, for screens laid out in
// every way a user meets: the window must lie wholly on a screen, the one
// it mostly lay on, and stay exactly where it was when it fits there.
#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct TPlaceCase {
    const char* name;
    std::vector<TScreenArea> screens; // the primary one first
    QPoint stored;                    // left, top as the profile holds them
    QSize size;                       // width, height as the profile holds them
    QRect placed;
};

// Named by its case in test lists.
void PrintTo(const TPlaceCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

const QRect Small(0, 0, 800, 600);
const QRect Large(800, 0, 1280, 1024);
const QRect Laptop(0, 0, 1024, 600);
const QRect Primary(1024, 0, 1920, 1080);
// A panel along the top of the small screen.
const TScreenArea SmallWithPanel{Small, QRect(0, 30, 800, 570)};

const std::vector<TPlaceCase> Cases = {
    {"fits exactly where stored", {{Small, Small}}, {300, 240}, {500, 360}, {300, 240, 500, 360}},
    {"fills the screen", {{Small, Small}}, {0, 0}, {800, 600}, {0, 0, 800, 600}},
    {"from a large screen", {{Small, Small}}, {1400, 700}, {500, 360}, {300, 240, 500, 360}},
    {"larger than the screen", {{Small, Small}}, {1500, 800}, {900, 700}, {0, 0, 800, 600}},
    {"mostly left of the screen", {{Small, Small}}, {-1152, 50}, {300, 200}, {0, 50, 300, 200}},
    {"title bar above the top", {{Small, Small}}, {100, -40}, {300, 200}, {100, 0, 300, 200}},
    {"just past the right edge", {{Small, Small}}, {501, 10}, {300, 200}, {500, 10, 300, 200}},
    {"huge size", {{Small, Small}}, {50, 60}, {INT_MAX, INT_MAX}, {0, 0, 800, 600}},
    {"under a panel", {SmallWithPanel}, {100, 10}, {300, 200}, {100, 30, 300, 200}},
    {"taller than beside the panel", {SmallWithPanel}, {100, 0}, {300, 600}, {100, 30, 300, 570}},
    {"on the larger second screen",
     {{Small, Small}, {Large, Large}},
     {900, 100},
     {1100, 900},
     {900, 100, 1100, 900}},
    {"mostly on the second screen",
     {{Small, Small}, {Large, Large}},
     {700, 700},
     {400, 400},
     {800, 624, 400, 400}},
    {"past the second screen's corner",
     {{Small, Small}, {Large, Large}},
     {1900, 800},
     {400, 312},
     {1680, 712, 400, 312}},
    {"across both, wholly on them",
     {{Small, Small}, {Large, Large}},
     {500, 100},
     {400, 200},
     {500, 100, 400, 200}},
    {"across both, partly below the primary",
     {{Small, Small}, {Large, Large}},
     {500, 500},
     {400, 200},
     {400, 400, 400, 200}},
    // A laptop left of a larger primary monitor.
    {"across the laptop and the primary",
     {{Primary, Primary}, {Laptop, Laptop}},
     {900, 100},
     {400, 300},
     {900, 100, 400, 300}},
    {"across both, partly below the laptop",
     {{Primary, Primary}, {Laptop, Laptop}},
     {900, 500},
     {400, 300},
     {1024, 500, 400, 300}},
    {"across both, the primary's panel in the way",
     {{Primary, QRect(1024, 0, 1920, 1050)}, {Laptop, Laptop}},
     {900, 800},
     {400, 260},
     {1024, 790, 400, 260}},
    {"on no screen goes to the primary",
     {{Small, Small}, {Large, Large}},
     {3000, 2000},
     {400, 200},
     {400, 400, 400, 200}},
    {"the primary second in the layout",
     {{Large, Large}, {Small, Small}},
     {5000, 300},
     {400, 200},
     {1680, 300, 400, 200}},
    {"the least height an int holds", {{Small, Small}}, {50, 60}, {300, INT_MIN}, {50, 60, 300, 1}},
    {"no screens", {}, {-5000, 5000}, {300, 200}, {-5000, 5000, 300, 200}},
    {"no screens, huge size",
     {},
     {50, 60},
     {INT_MAX, INT_MAX},
     {50, 60, INT_MAX - 50, INT_MAX - 60}},
};

class ScreenPlace : public ::testing::TestWithParam<TPlaceCase> {};

TEST_P(ScreenPlace, AWindowLiesWhollyOnItsScreen) {
    const TPlaceCase& c = GetParam();
    const QRect placed = PlaceOnScreen(c.stored, c.size, c.screens);
    EXPECT_EQ(Text(placed), Text(c.placed));
}

// A stored size a window cannot have is the design's, each of width and
// height on its own; the others stand.
TEST(StoredSize, AWindowTakesItsDesignSizeForOneItCannotHave) {
    const QSize design(200, 300);
    const auto text = [](QSize s) {
        return std::to_string(s.width()) + "x" + std::to_string(s.height());
    };
    EXPECT_EQ(text(StoredSize({17, 29}, {333, 410}, design)), "333x410");
    EXPECT_EQ(text(StoredSize({17, 29}, {0, -5}, design)), "200x300");
    EXPECT_EQ(text(StoredSize({17, 29}, {333, INT_MIN}, design)), "333x300");
    EXPECT_EQ(text(StoredSize({17, 29}, {INT_MIN, 410}, design)), "200x410");
    // The last pixel must be one an int names.
    EXPECT_EQ(text(StoredSize({0, 0}, {INT_MAX, INT_MAX}, design)), "2147483647x2147483647");
    EXPECT_EQ(text(StoredSize({2, 29}, {INT_MAX, 410}, design)), "200x410");
    EXPECT_EQ(text(StoredSize({INT_MAX, INT_MAX}, {1, 2}, design)), "1x300");
    EXPECT_EQ(text(StoredSize({-100, INT_MIN}, {INT_MAX, INT_MAX}, design)),
              "2147483647x2147483647");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScreenPlace, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TPlaceCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
