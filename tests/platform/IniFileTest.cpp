#include "IniFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void ExpectWriteError(const std::function<void()>& write) {
    try {
        write();
        ADD_FAILURE() << "no EIniFileError";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), "Write Error.");
        EXPECT_STREQ(e.ClassName(), "EIniFileError");
    }
}

// A numbered key name. Built by appending: GCC 12 at -O3 misreads a string
// literal prepended with + as overlapping copies.
std::string NumberedKey(const char* prefix, std::size_t i) {
    std::string key = prefix;
    key += std::to_string(i);
    return key;
}

} // namespace

TEST(IniFile, WritesReachTheFileAtOnceAndReadBackInANewInstance) {
    TempDir dir;
    const std::string name = dir.File("qarnith2.INI");
    {
        TIniFile ini(name);
        EXPECT_EQ(ini.FileName(), name);
        EXPECT_TRUE(fs::exists(name)); // created by opening
        ini.WriteBool("Settings", "Exists", true);
        ini.WriteInteger("Settings", "WTop", -5000);
        ini.WriteString("InitStrings", "Rockwell", "&F1 = x");
        ini.WriteBool("Settings", "SRing", false);
        ini.WriteString("Settings", "WFontName", "");
        EXPECT_EQ(Slurp(name), "[Settings]\nExists=1\nWTop=-5000\nSRing=0\nWFontName=\n"
                               "[InitStrings]\nRockwell=&F1 = x\n");
        ini.WriteInteger("Settings", "WTop", 17); // replaced in place
        EXPECT_EQ(Slurp(name), "[Settings]\nExists=1\nWTop=17\nSRing=0\nWFontName=\n"
                               "[InitStrings]\nRockwell=&F1 = x\n");
    }
    const TIniFile ini(name);
    EXPECT_TRUE(ini.ReadBool("Settings", "Exists", false));
    EXPECT_FALSE(ini.ReadBool("Settings", "SRing", true));
    EXPECT_EQ(ini.ReadInteger("Settings", "WTop", 0), 17);
    EXPECT_EQ(ini.ReadString("InitStrings", "Rockwell", "?"), "&F1 = x");
    EXPECT_EQ(ini.ReadString("Settings", "WFontName", "default"), ""); // present, though empty
    EXPECT_EQ(ini.ReadString("Settings", "Missing", "default"), "default");
    EXPECT_EQ(ini.ReadInteger("Nowhere", "WTop", 42), 42);
    EXPECT_TRUE(ini.ReadBool("Nowhere", "Exists", true));
}

TEST(IniFile, KeepsUnknownLinesAndOrderAndAppendsNewKeysToTheirSection) {
    TempDir dir;
    const std::string name = dir.File("p.INI");
    Spit(name, "; made by hand\n"
               "[Phonebook]\r\n"
               "File=/home/u/book.txt\r\n"
               "Other = kept as is \n"
               "\n"
               "[Settings]\n"
               "ComPort=3\n"
               "\n"
               "[Mine]\n"
               "x=1\n");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Phonebook", "File", ""), "/home/u/book.txt");
    EXPECT_EQ(ini.ReadString("Phonebook", "Other", ""), " kept as is ");
    ini.WriteInteger("Settings", "ComPort", 4);
    ini.WriteInteger("Settings", "ModemType", 2);
    ini.WriteString("Log", "Popup", "1");
    EXPECT_EQ(Slurp(name), "; made by hand\n"
                           "[Phonebook]\r\n"
                           "File=/home/u/book.txt\r\n"
                           "Other = kept as is \n"
                           "\n"
                           "[Settings]\n"
                           "ComPort=4\n"
                           "ModemType=2\n"
                           "\n"
                           "[Mine]\n"
                           "x=1\n"
                           "[Log]\n"
                           "Popup=1\n");
}

TEST(IniFile, SectionAndKeyNamesAreCaseSensitive) {
    TempDir dir;
    TIniFile ini(dir.File("p.INI"));
    ini.WriteString("Settings", "Key", "upper");
    ini.WriteString("Settings", "key", "lower");
    ini.WriteString("settings", "Key", "other section");
    EXPECT_EQ(ini.ReadString("Settings", "Key", ""), "upper");
    EXPECT_EQ(ini.ReadString("Settings", "key", ""), "lower");
    EXPECT_EQ(ini.ReadString("settings", "Key", ""), "other section");
    EXPECT_EQ(ini.ReadString("SETTINGS", "Key", "none"), "none");
}

TEST(IniFile, IntegersAreDecimalTextAndAnythingElseReadsAsTheDefault) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"42", 42},
        {" -17 ", -17},
        {"\t+5", 5},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", -1},
        {"-2147483649", -1},
        {"99999999999999999999", -1},
        {"", -1},
        {"abc", -1},
        {"12abc", -1},
        {"0x10", -1},
        {"1 2", -1},
        {"-", -1},
        {"3.5", -1},
    };
    TempDir dir;
    const std::string name = dir.File("p.INI");
    std::string content = "[S]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        content += NumberedKey("k", i);
        content += '=';
        content += cases[i].text;
        content += '\n';
    }
    Spit(name, content);
    const TIniFile ini(name);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ini.ReadInteger("S", NumberedKey("k", i), -1), cases[i].expected)
            << "text \"" << cases[i].text << "\"";
    }
}

TEST(IniFile, BooleansAreIntegersThatAreNotZero) {
    struct Case {
        const char* text;
        bool def;
        bool expected;
    };
    const Case cases[] = {
        {"1", false, true},  {"7", false, true},    {"-1", false, true}, {"0", true, false},
        {"yes", true, true}, {"yes", false, false}, {"", true, true},
    };
    TempDir dir;
    const std::string name = dir.File("p.INI");
    for (const Case& c : cases) {
        Spit(name, std::string("[Settings]\nExists=") + c.text + "\n");
        const TIniFile ini(name);
        EXPECT_EQ(ini.ReadBool("Settings", "Exists", c.def), c.expected)
            << "text \"" << c.text << "\" default " << c.def;
    }
}

TEST(IniFile, AWriteReplacesTheFileAndLeavesNoTemporaryFileBehind) {
    TempDir dir;
    const std::string name = dir.File("p.INI");
    Spit(name, "[S]\nold=1\n");
    fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    // The old file, held open: rewritten in place, it would change under us.
    const int old = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    TIniFile ini(name);
    for (int i = 0; i < 5; ++i) {
        ini.WriteInteger("S", NumberedKey("n", static_cast<std::size_t>(i)), i);
    }
    char held[64] = {};
    const ssize_t n = ::pread(old, held, sizeof held, 0);
    ::close(old);
    EXPECT_EQ(std::string(held, n > 0 ? std::size_t(n) : 0), "[S]\nold=1\n");
    EXPECT_NE(Slurp(name), "[S]\nold=1\n");
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"p.INI"});
}

// Neither the folder nor the file may be written; the file's lack of any
// write bit holds for root too.
TEST(IniFile, AWriteIntoAReadOnlyDirectoryAndFileFailsAndKeepsTheEarlierKeys) {
    TempDir dir;
    const std::string name = dir.File("p.INI");
    TIniFile ini(name);
    ini.WriteBool("Settings", "Exists", true);
    ini.WriteInteger("Settings", "ComPort", 5);
    fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    ExpectWriteError([&] { ini.WriteInteger("Settings", "ComPort", 6); });
    ExpectWriteError([&] { ini.WriteInteger("Settings", "ModemType", 1); });
    EXPECT_EQ(Slurp(name), "[Settings]\nExists=1\nComPort=5\n");
    EXPECT_EQ(ini.ReadInteger("Settings", "ComPort", 0), 5);
    EXPECT_EQ(ini.ReadInteger("Settings", "ModemType", -1), -1);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"p.INI"});
}

// A full disk, stood in for by a file-size limit, which holds for root too.
TEST(IniFile, AWriteThatRunsOutOfSpaceFailsAndLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string name = dir.File("p.INI");
    TIniFile ini(name);
    ini.WriteString("Settings", "WFontName", "Helvetica");
    const std::string before = Slurp(name);

    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit limit = oldLimit;
    limit.rlim_cur = before.size() + 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    ExpectWriteError([&] { ini.WriteString("Settings", "WFontName", std::string(4096, 'x')); });
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(Slurp(name), before);
    EXPECT_EQ(ini.ReadString("Settings", "WFontName", ""), "Helvetica");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"p.INI"});
}

// Only a regular file, or none yet, is a profile. A pipe in its place must
// not hang the start-up, and a device must never be renamed over.
TEST(IniFile, AnythingButARegularFileOrNoneIsAProfileThatCannotBeOpened) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> make; // the profile's name
        bool opens;
    };
    const Case cases[] = {
        {"regular file",
         [](const TempDir& dir) {
             Spit(dir.File("p.INI"), "[S]\nk=1\n");
             return dir.File("p.INI");
         },
         true},
        {"missing file", [](const TempDir& dir) { return dir.File("p.INI"); }, true},
        {"missing directory", [](const TempDir& dir) { return dir.File("missing/p.INI"); }, false},
        {"directory",
         [](const TempDir& dir) {
             fs::create_directory(dir.File("p.INI"));
             return dir.File("p.INI");
         },
         false},
        // Nobody writes into this pipe: a blocking open would wait forever.
        {"FIFO",
         [](const TempDir& dir) {
             EXPECT_EQ(::mkfifo(dir.File("p.INI").c_str(), 0600), 0) << std::strerror(errno);
             return dir.File("p.INI");
         },
         false},
        {"character device", [](const TempDir&) { return std::string("/dev/null"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = c.make(dir);
        try {
            const TIniFile ini(name);
            EXPECT_TRUE(c.opens) << "opened " << name;
            EXPECT_TRUE(fs::is_regular_file(name));
        } catch (const EIniFileError& e) {
            EXPECT_FALSE(c.opens) << "refused " << name;
            EXPECT_EQ(e.Message(), "Cannot open ini-file.");
            EXPECT_STREQ(e.ClassName(), "EIniFileError");
        }
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A line break would split the entry and let a value forge keys of its own.
TEST(IniFile, NamesAndValuesWithLineBreaksAreRefused) {
    TempDir dir;
    const std::string name = dir.File("p.INI");
    TIniFile ini(name);
    ini.WriteString("Phonebook", "File", "book.txt");
    const std::string before = Slurp(name);
    ExpectWriteError([&] { ini.WriteString("Phonebook", "File", "x\n[Settings]\nExists=0"); });
    ExpectWriteError([&] { ini.WriteString("Phonebook", "File", "x\ry"); });
    ExpectWriteError([&] { ini.WriteString("Phone\nbook", "File", "x"); });
    ExpectWriteError([&] { ini.WriteString("Phonebook", "Fi=le", "x"); });
    EXPECT_EQ(Slurp(name), before);
    EXPECT_EQ(ini.ReadString("Phonebook", "File", ""), "book.txt");
}

// "[key=value]" is a section header to every reader of the file: it would end
// the section and carry every later key of it into a section of that name.
TEST(IniFile, AnEntryThatWouldReadAsASectionHeaderIsRefused) {
    struct Case {
        const char* key;
        const char* value;
    };
    const Case refused[] = {
        {"[Dial", "9]"}, // in place, ahead of the section's other keys
        {"[Settings", "x]"}, {"[", "]"},
        {"[Log", "]"},       {"[k", "v] "}, // blanks around a header do not count
        {"[k", "v]\t"},
    };
    const Case accepted[] = {
        {"[k", "v"},
        {"[k", "] x"},
        {"k]", "[v]"},
        {"k", "[Settings]"},
    };
    TempDir dir;
    const std::string name = dir.File("p.INI");
    Spit(name, "[Phonebook]\n[Dial=0\nFile=book.txt\nLast=1\n");
    TIniFile ini(name);
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const std::string before = Slurp(name);
        ExpectWriteError([&] { ini.WriteString("Phonebook", c.key, c.value); });
        EXPECT_EQ(Slurp(name), before);
    }
    EXPECT_EQ(ini.ReadString("Phonebook", "[Dial", ""), "0");
    EXPECT_EQ(ini.ReadString("Phonebook", "[Settings", "absent"), "absent");
    for (const Case& c : accepted) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        ini.WriteString("Phonebook", c.key, c.value);
        EXPECT_EQ(ini.ReadString("Phonebook", c.key, "absent"), c.value);
        EXPECT_EQ(TIniFile(name).ReadString("Phonebook", c.key, "absent"), c.value);
    }
    const TIniFile again(name);
    EXPECT_EQ(again.ReadString("Phonebook", "[Dial", ""), "0");
    EXPECT_EQ(again.ReadString("Phonebook", "File", ""), "book.txt");
    EXPECT_EQ(again.ReadString("Phonebook", "Last", ""), "1");
}

// A profile reached through symbolic links is written where the links lead:
// the links stay, and the file they stand for gets the new text, replaced
// beside itself.
TEST(IniFile, AProfileThatIsASymbolicLinkIsWrittenThroughTheLink) {
    struct Case {
        const char* what;
        const char* link;   // the profile's name, in folder "home"
        const char* target; // where the text lives, in folder "data"
        std::vector<std::pair<std::string, std::string>> links; // name, what it points to
    };
    const Case cases[] = {
        {"relative link beside the target",
         "home/p.INI",
         "home/real.INI",
         {{"home/p.INI", "real.INI"}}},
        {"relative link into another folder",
         "home/p.INI",
         "data/real.INI",
         {{"home/p.INI", "../data/real.INI"}}},
        {"absolute link", "home/p.INI", "data/real.INI", {{"home/p.INI", "@data/real.INI"}}},
        {"link to a link",
         "home/p.INI",
         "data/real.INI",
         {{"home/p.INI", "mid.INI"}, {"home/mid.INI", "../data/real.INI"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir.File("home"));
        fs::create_directory(dir.File("data"));
        const std::string target = dir.File(c.target);
        Spit(target, "; by hand\n[Settings]\nComPort=3\n");
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        for (const auto& [name, to] : c.links) {
            const std::string pointsTo = to.front() == '@' ? dir.File(to.substr(1)) : to;
            ASSERT_EQ(::symlink(pointsTo.c_str(), dir.File(name).c_str()), 0)
                << std::strerror(errno);
        }
        const fs::path targetPath(target);
        FolderWatch watch(targetPath.parent_path().string());
        ASSERT_TRUE(watch.Valid());
        {
            TIniFile ini(dir.File(c.link));
            EXPECT_EQ(ini.ReadInteger("Settings", "ComPort", 0), 3);
            ini.WriteInteger("Settings", "ComPort", 4);
            ini.WriteString("Log", "Show", "1");
        }
        EXPECT_EQ(Slurp(target), "; by hand\n[Settings]\nComPort=4\n[Log]\nShow=1\n");
        for (const auto& link : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir.File(link.first))) << link.first;
        }
        EXPECT_EQ(watch.Replacements(targetPath.filename().string()), 2);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(TIniFile(dir.File(c.link)).ReadString("Log", "Show", ""), "1");
        // No temporary file stays behind in either folder.
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
            names.push_back(entry.path().lexically_relative(dir.Path()).string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"data", "home", c.target};
        for (const auto& link : c.links)
            expected.push_back(link.first);
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(names, expected);
    }
}

// The writes of one update reach the file together, in one replacement at
// the outermost end, and reads see them before that.
TEST(IniFile, AnUpdateReplacesTheFileOnceAtItsOutermostEnd) {
    struct Case {
        const char* what;
        std::function<void(TIniFile&, const std::string& name)> save;
        int replacements;
        const char* text;        // the file afterwards
        std::string before = {}; // the file at first; empty: the common one below
    };
    const std::string before = "; by hand\n[Settings]\nComPort=3\n\n[Mine]\nx=1\n";
    const std::string crlf = "; by hand\r\n[Settings]\r\nComPort=3\r\n\r\n[Mine]\r\nx=1\r\n";
    const std::string marked = "\xef\xbb\xbf[Settings]\nExists=1\nComPort=3\nModemType=2\n";
    // A key rewritten, a key added to its section, a section added.
    const auto rewriteAndAdd = [](TIniFile& ini, const std::string&) {
        TIniFileUpdate update(ini);
        ini.WriteInteger("Settings", "ComPort", 4);
        ini.WriteInteger("Settings", "WTop", 5);
        ini.WriteBool("Log", "Show", true);
        update.Commit();
    };
    const Case cases[] = {
        {"every write outside an update replaces the file",
         [](TIniFile& ini, const std::string&) {
             ini.WriteInteger("Settings", "ComPort", 4);
             ini.WriteInteger("Settings", "ModemType", 1);
             ini.WriteBool("Log", "Show", true);
         },
         3, "; by hand\n[Settings]\nComPort=4\nModemType=1\n\n[Mine]\nx=1\n[Log]\nShow=1\n"},
        {"one update",
         [&before](TIniFile& ini, const std::string& name) {
             ini.BeginUpdate();
             ini.WriteInteger("Settings", "ComPort", 4);
             ini.WriteInteger("Settings", "ModemType", 1);
             ini.WriteBool("Log", "Show", true);
             EXPECT_EQ(ini.ReadInteger("Settings", "ComPort", 0), 4);
             EXPECT_TRUE(ini.ReadBool("Log", "Show", false));
             EXPECT_EQ(Slurp(name), before);
             ini.EndUpdate();
         },
         1, "; by hand\n[Settings]\nComPort=4\nModemType=1\n\n[Mine]\nx=1\n[Log]\nShow=1\n"},
        {"nested updates",
         [&before](TIniFile& ini, const std::string& name) {
             TIniFileUpdate outer(ini);
             {
                 TIniFileUpdate inner(ini);
                 ini.WriteInteger("Settings", "ComPort", 4);
                 inner.Commit();
             }
             EXPECT_EQ(Slurp(name), before);
             ini.WriteString("Mine", "x", "2");
             outer.Commit();
         },
         1, "; by hand\n[Settings]\nComPort=4\n\n[Mine]\nx=2\n"},
        {"an update that changes nothing",
         [](TIniFile& ini, const std::string&) {
             TIniFileUpdate update(ini);
             ini.WriteInteger("Settings", "ComPort", 3);
             ini.WriteString("Mine", "x", "1");
             update.Commit();
         },
         0, "; by hand\n[Settings]\nComPort=3\n\n[Mine]\nx=1\n"},
        {"an update cut short by an exception is still written",
         [](TIniFile& ini, const std::string&) {
             try {
                 TIniFileUpdate update(ini);
                 ini.WriteInteger("Settings", "ComPort", 4);
                 ini.WriteString("Settings", "Bad=Key", "x");
                 update.Commit();
             } catch (const EIniFileError&) {
             }
         },
         1, "; by hand\n[Settings]\nComPort=4\n\n[Mine]\nx=1\n"},
        // Editors elsewhere start a file with a byte-order mark: the first
        // section is still known, and the mark stays.
        {"a byte-order mark is passed over and kept",
         [](TIniFile& ini, const std::string&) {
             EXPECT_TRUE(ini.ReadBool("Settings", "Exists", false));
             EXPECT_EQ(ini.ReadInteger("Settings", "ComPort", 0), 3);
             EXPECT_EQ(ini.ReadInteger("Settings", "ModemType", 0), 2);
             TIniFileUpdate update(ini);
             ini.WriteBool("Settings", "Exists", true);
             ini.WriteInteger("Settings", "ComPort", 4);
             ini.WriteInteger("Settings", "WTop", 5);
             ini.WriteBool("Log", "Show", true);
             update.Commit();
         },
         1, "\xef\xbb\xbf[Settings]\nExists=1\nComPort=4\nModemType=2\nWTop=5\n[Log]\nShow=1\n",
         marked},
        {"CR LF line ends stay, on rewritten lines and new ones", rewriteAndAdd, 1,
         "; by hand\r\n[Settings]\r\nComPort=4\r\nWTop=5\r\n\r\n[Mine]\r\nx=1\r\n"
         "[Log]\r\nShow=1\r\n",
         crlf},
        {"a save of a CR LF profile that changes no byte",
         [](TIniFile& ini, const std::string&) {
             TIniFileUpdate update(ini);
             ini.WriteInteger("Settings", "ComPort", 3);
             ini.WriteString("Mine", "x", "1");
             update.Commit();
             ini.WriteInteger("Settings", "ComPort", 3);
         },
         0, crlf.c_str(), crlf},
        // As editors elsewhere save a file: no line end after the last
        // line. It takes that of the line before it, and so do the lines
        // added behind it.
        {"a CR LF profile without a final line end stays CR LF", rewriteAndAdd, 1,
         "[Settings]\r\nExists=1\r\nComPort=4\r\nModemType=0\r\nWTop=5\r\n[Log]\r\nShow=1\r\n",
         "[Settings]\r\nExists=1\r\nComPort=2\r\nModemType=0"},
        {"an LF profile without a final line end gets LF", rewriteAndAdd, 1,
         "[Settings]\nExists=1\nComPort=4\nModemType=0\nWTop=5\n[Log]\nShow=1\n",
         "[Settings]\nExists=1\nComPort=2\nModemType=0"},
        {"a last line ending in a bare CR gets its LF",
         [](TIniFile& ini, const std::string&) { ini.WriteInteger("Settings", "WTop", 5); }, 1,
         "[Settings]\r\nModemType=0\r\nWTop=5\r\n", "[Settings]\r\nModemType=0\r"},
        // Removed while the program runs: the next save writes it back,
        // though its values did not change.
        {"a removed profile is written back by an update",
         [](TIniFile& ini, const std::string& name) {
             EXPECT_EQ(::unlink(name.c_str()), 0);
             TIniFileUpdate update(ini);
             ini.WriteInteger("Settings", "ComPort", 3);
             update.Commit();
         },
         1, before.c_str()},
        {"a removed profile is written back by a write",
         [](TIniFile& ini, const std::string& name) {
             EXPECT_EQ(::unlink(name.c_str()), 0);
             ini.WriteString("Mine", "x", "1");
         },
         1, before.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.File("p.INI");
        Spit(name, c.before.empty() ? before : c.before);
        FolderWatch watch(dir.Path());
        ASSERT_TRUE(watch.Valid());
        TIniFile ini(name);
        c.save(ini, name);
        EXPECT_EQ(watch.Replacements("p.INI"), c.replacements);
        EXPECT_EQ(watch.InPlaceWrites("p.INI"), 0);
        EXPECT_EQ(Slurp(name), c.text);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"p.INI"});
    }
}

// A profile grown large by hand: a save of many keys spread over it is one
// replacement and keeps every other byte.
TEST(IniFile, ALargeProfileKeepsItsTextAndASaveReplacesItOnce) {
    TempDir dir;
    const std::string name = dir.File("p.INI");
    std::string head = "; a profile grown by hand\r\n[Settings]\r\nComPort=3\r\n\r\n";
    std::string bulk;
    for (std::size_t i = 0; bulk.size() < 8 * 1024 * 1024; ++i) {
        bulk += "[Junk" + std::to_string(i % 5000) + "]\n";
        bulk +=
            NumberedKey("key", i) + "= some value of moderate length " + std::to_string(i) + "\n\n";
    }
    const std::string tail = "[Phonebook]\nTop=10\nLeft=20\n";
    Spit(name, head + bulk + tail);
    FolderWatch watch(dir.Path());
    ASSERT_TRUE(watch.Valid());
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Junk4999", "key4999", ""), " some value of moderate length 4999");
    {
        TIniFileUpdate update(ini);
        for (int i = 0; i < 30; ++i) {
            ini.WriteInteger("Settings", NumberedKey("k", static_cast<std::size_t>(i)), i);
        }
        ini.WriteInteger("Settings", "ComPort", 4);
        ini.WriteInteger("Phonebook", "Top", 11);
        ini.WriteInteger("Phonebook", "Width", 300);
        ini.WriteBool("Log", "Show", true);
        update.Commit();
    }
    std::string added;
    for (int i = 0; i < 30; ++i) {
        added += NumberedKey("k", static_cast<std::size_t>(i)) + "=" + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(watch.Replacements("p.INI"), 1);
    // Each section keeps its line ends: the rewritten key and the new keys of
    // the CR LF section too.
    const std::string expected = "; a profile grown by hand\r\n[Settings]\r\nComPort=4\r\n" +
                                 added + "\r\n" + bulk +
                                 "[Phonebook]\nTop=11\nLeft=20\nWidth=300\n" + "[Log]\nShow=1\n";
    const std::string after = Slurp(name);
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected);
}

// A save that cannot reach the disk leaves the earlier file whole, and keeps
// the new values, so that the next save writes them once the cause is gone.
struct SaveFault {
    const char* what;
    // Makes the next write fail, for the profile `name` in `folder`; false
    // with a reason when it cannot here. tmpfs is the full file system of
    // the cases that ask for one.
    std::function<bool(const std::string& folder, const std::string& name, TSmallTmpfs* tmpfs,
                       std::size_t size, std::string& reason)>
        make;
    std::function<void(const std::string& folder, const std::string& name, TSmallTmpfs* tmpfs)>
        mend;
    bool onTmpfs = false; // the profile lies in a small tmpfs of the test's own
    bool asUser = false;  // the failing save runs as user nobody (a child, under root)
    bool onExt2 = false;  // that file system is one that cannot reserve room ahead
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SaveFault& fault, std::ostream* out) {
    *out << fault.what;
}

class IniFileFailedSave : public ::testing::TestWithParam<SaveFault> {};

TEST_P(IniFileFailedSave, LeavesTheEarlierFileWholeAndTheNextSaveWritesIt) {
    const SaveFault& fault = GetParam();
    TempDir dir;
    std::unique_ptr<TSmallTmpfs> tmpfs;
    std::string folder = dir.Path();
    if (fault.onTmpfs) {
        if (fault.onExt2)
            tmpfs = std::make_unique<TSmallExt2>(dir.File("fs"));
        else
            tmpfs = std::make_unique<TSmallTmpfs>(dir.File("fs"));
        if (!tmpfs->Reason().empty())
            GTEST_SKIP() << tmpfs->Reason();
        folder = dir.File("fs/home");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << std::strerror(errno);
    }
    const std::string name = folder + "/p.INI";
    // On ext2 a profile of several pages, so that a write that overwrote
    // its first pages before running out of room would show.
    const std::string pad = fault.onExt2 ? "Pad=" + std::string(12288, '-') + "\n" : "";
    const std::string before = "; by hand\n[Settings]\nComPort=3\n" + pad;
    Spit(name, before);
    std::optional<TIniFile> ini;
    if (!fault.asUser)
        ini.emplace(name);
    std::string reason;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (!fault.make(folder, name, tmpfs.get(), before.size(), reason)) {
        fault.mend(folder, name, tmpfs.get());
        std::signal(SIGXFSZ, oldHandler);
        GTEST_SKIP() << reason;
    }
    const std::vector<std::string> entries = EntriesOf(folder);
    const auto failingSave = [&](TIniFile& profile) {
        profile.BeginUpdate();
        profile.WriteInteger("Settings", "ComPort", 4);
        profile.WriteString("Settings", "WFontName", std::string(4096, 'x'));
        ExpectWriteError([&] { profile.EndUpdate(); });
        EXPECT_EQ(Slurp(name), before);
        EXPECT_EQ(EntriesOf(folder), entries);
        EXPECT_EQ(profile.ReadInteger("Settings", "ComPort", 0), 4);
        // Cut short and failing again: the destructor reports nothing.
        EXPECT_NO_THROW({
            TIniFileUpdate update(profile);
            profile.WriteBool("Log", "Show", true);
        });
        EXPECT_EQ(Slurp(name), before);
    };
    if (fault.asUser) {
        const TUserRun run = AsOrdinaryUser([&] {
            TIniFile profile(name);
            failingSave(profile);
            return !::testing::Test::HasFailure();
        });
        fault.mend(folder, name, tmpfs.get());
        std::signal(SIGXFSZ, oldHandler);
        if (run == TUserRun::CannotDrop)
            GTEST_SKIP() << "root cannot become user nobody here";
        EXPECT_EQ(run, TUserRun::Done);
        EXPECT_EQ(Slurp(name), before);
        return;
    }
    failingSave(*ini);
    fault.mend(folder, name, tmpfs.get());
    std::signal(SIGXFSZ, oldHandler);

    TIniFileUpdate update(*ini);
    update.Commit();
    EXPECT_EQ(Slurp(name), "; by hand\n[Settings]\nComPort=4\n" + pad +
                               "WFontName=" + std::string(4096, 'x') + "\n[Log]\nShow=1\n");
    EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"p.INI"});
}

namespace {

void Mode(const std::string& path, mode_t mode) {
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// The file and its folder given to user nobody.
void GiveAway(const std::string& folder, const std::string& name) {
    if (::geteuid() != 0)
        return;
    EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << std::strerror(errno);
    EXPECT_EQ(::chown(name.c_str(), 65534, 65534), 0) << std::strerror(errno);
}

// A profile on a full file system that can only be written in place: its
// folder open to user nobody on the way, `how` the reason. False with a
// reason when that cannot be set up here.
bool FullInPlace(const std::string& how, const std::string& folder, const std::string& name,
                 TSmallTmpfs* tmpfs, std::string& reason) {
    if (how != "hard link" && ::geteuid() != 0) {
        reason = "needs root to set up another user's profile";
        return false;
    }
    // The test's folder, above the tmpfs, may be passed through.
    Mode(fs::path(folder).parent_path().parent_path().string(), 0711);
    if (how == "hard link") {
        EXPECT_EQ(::link(name.c_str(), (folder + "/copy.INI").c_str()), 0) << std::strerror(errno);
    } else if (how == "shared folder") {
        // Root's folder that others may not write, root's profile open to all.
        Mode(name, 0666);
    } else {
        // Sticky and open to all, the profile another user's and open to all.
        Mode(folder, 01777);
        Mode(name, 0666);
        EXPECT_EQ(::chown(name.c_str(), 1001, 1001), 0) << std::strerror(errno);
    }
    reason = "the tmpfs could not be filled";
    return tmpfs->Fill();
}

void EmptyAgain(const std::string& folder, const std::string& name, TSmallTmpfs* tmpfs) {
    if (tmpfs)
        tmpfs->Empty();
    ::unlink((folder + "/copy.INI").c_str());
    Mode(folder, 0755);
    Mode(name, 0644);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileFailedSave,
    ::testing::Values(
        // Neither a new file beside it nor the file itself may be written.
        SaveFault{"ReadOnlyFolderAndFile",
                  [](const std::string& folder, const std::string& name, TSmallTmpfs*, std::size_t,
                     std::string&) {
                      Mode(name, 0444);
                      Mode(folder, 0555);
                      return true;
                  },
                  [](const std::string& folder, const std::string& name, TSmallTmpfs*) {
                      Mode(folder, 0755);
                      Mode(name, 0644);
                  }},
        // No write bit for anybody: read-only on purpose, for root as well.
        SaveFault{
            "ReadOnlyFile",
            [](const std::string&, const std::string& name, TSmallTmpfs*, std::size_t,
               std::string&) {
                Mode(name, 0444);
                return true;
            },
            [](const std::string&, const std::string& name, TSmallTmpfs*) { Mode(name, 0644); }},
        // The user's own profile in the user's own folder, made read-only.
        SaveFault{
            "ReadOnlyFileAsUser",
            [](const std::string& folder, const std::string& name, TSmallTmpfs*, std::size_t,
               std::string&) {
                Mode(name, 0444);
                GiveAway(folder, name);
                return true;
            },
            [](const std::string&, const std::string& name, TSmallTmpfs*) { Mode(name, 0644); },
            false, true},
        // A full disk, stood in for by a file-size limit, which holds for root too.
        SaveFault{"FullDisk",
                  [](const std::string&, const std::string&, TSmallTmpfs*, std::size_t size,
                     std::string&) {
                      rlimit limit{};
                      EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
                      limit.rlim_cur = size + 4;
                      return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
                  },
                  [](const std::string&, const std::string&, TSmallTmpfs*) {
                      rlimit limit{};
                      ::getrlimit(RLIMIT_FSIZE, &limit);
                      limit.rlim_cur = limit.rlim_max;
                      ::setrlimit(RLIMIT_FSIZE, &limit);
                  }},
        // A full file system, with room for no new file either: that is no
        // reason to write the profile in place, where it could be cut short.
        SaveFault{"FullFileSystem",
                  [](const std::string&, const std::string&, TSmallTmpfs* tmpfs, std::size_t,
                     std::string& reason) {
                      reason = "the tmpfs could not be filled";
                      return tmpfs->Fill();
                  },
                  [](const std::string&, const std::string&, TSmallTmpfs* tmpfs) {
                      if (tmpfs)
                          tmpfs->Empty();
                  },
                  true},
        // Written in place on a full file system: the room for the new text
        // is made sure of before the first old byte is overwritten.
        SaveFault{"FullFileSystemHardLink",
                  [](const std::string& folder, const std::string& name, TSmallTmpfs* tmpfs,
                     std::size_t, std::string& reason) {
                      return FullInPlace("hard link", folder, name, tmpfs, reason);
                  },
                  EmptyAgain, true},
        // Where the file system cannot reserve room, the part beyond the old
        // end is written first, and cut off again when there is no room.
        SaveFault{"FullExt2HardLink",
                  [](const std::string& folder, const std::string& name, TSmallTmpfs* tmpfs,
                     std::size_t, std::string& reason) {
                      return FullInPlace("hard link", folder, name, tmpfs, reason);
                  },
                  EmptyAgain, true, false, true},
        SaveFault{"FullFileSystemSharedFolderAsUser",
                  [](const std::string& folder, const std::string& name, TSmallTmpfs* tmpfs,
                     std::size_t, std::string& reason) {
                      return FullInPlace("shared folder", folder, name, tmpfs, reason);
                  },
                  EmptyAgain, true, true},
        SaveFault{"FullFileSystemStickyFolderAsUser",
                  [](const std::string& folder, const std::string& name, TSmallTmpfs* tmpfs,
                     std::size_t, std::string& reason) {
                      return FullInPlace("sticky folder", folder, name, tmpfs, reason);
                  },
                  EmptyAgain, true, true}),
    [](const ::testing::TestParamInfo<SaveFault>& info) { return std::string(info.param.what); });

// Where a new file beside the profile will not do, the profile itself is
// written: the same file (its inode, owner and mode), its other links seeing
// the new text, and nothing else left in the folder.
struct InPlaceCase {
    const char* what;
};

void PrintTo(const InPlaceCase& c, std::ostream* out) {
    *out << c.what;
}

class IniFileSavedInPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(IniFileSavedInPlace, KeepsTheFileAndItsLinks) {
    const std::string how = GetParam().what;
    TempDir dir;
    const std::string name = dir.File("qarnith2.INI");
    const std::string other = dir.File("copy.INI");
    const std::string before = "; by hand\n[Settings]\nExists=1\nComPort=3\n";
    const std::string after = "; by hand\n[Settings]\nExists=1\nComPort=4\nModemType=2\n";
    Spit(name, before);
    Mode(name, 0664);
    if (how == "HardLink") {
        ASSERT_EQ(::link(name.c_str(), other.c_str()), 0) << std::strerror(errno);
    }
    // Held open, so that a replacement could not be handed the same inode
    // number again.
    const int held = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct stat old {};
    ASSERT_EQ(::fstat(held, &old), 0);
    FolderWatch watch(dir.Path());
    ASSERT_TRUE(watch.Valid());
    const auto save = [&] {
        TIniFile ini(name);
        TIniFileUpdate update(ini);
        ini.WriteInteger("Settings", "ComPort", 4);
        ini.WriteInteger("Settings", "ModemType", 2);
        update.Commit();
    };

    std::string skip;
    mode_t mode = 0664;
    if (how == "SharedFolderAsUser" || how == "StickyFolderAsUser" || how == "GroupSharedAsUser" ||
        how == "StickyFolderAsRootWithoutOwnerRights") {
        // Only root can make a folder the writer may not write: an ordinary
        // user's own folder lets the save replace the file, as it should.
        if (::geteuid() != 0) {
            ::close(held);
            GTEST_SKIP() << (how == "SharedFolderAsUser"
                                 ? "needs root to become user nobody beside a folder of root's"
                                 : "needs root to give the profile to another user");
        }
        std::vector<gid_t> groups;
        if (how == "SharedFolderAsUser") {
            // A folder of root's that others may not write, the profile open to all.
            mode = 0666;
            Mode(dir.Path(), 0755);
        } else if (how == "StickyFolderAsUser" || how == "StickyFolderAsRootWithoutOwnerRights") {
            // A sticky folder open to all, another user's profile open to all:
            // the folder refuses to replace it, to root too without the
            // owner's rights, who could keep the owner of a new file.
            mode = 0666;
            Mode(dir.Path(), 01777);
            EXPECT_EQ(::chown(name.c_str(), 1001, 1001), 0) << std::strerror(errno);
            // Nor is the folder the writer's.
            EXPECT_EQ(::chown(dir.Path().c_str(), 1002, 1002), 0) << std::strerror(errno);
        } else {
            // Another user's profile shared with a group the user is in: a
            // replacement would take it from its owner.
            mode = 0660;
            groups = {1234};
            Mode(dir.Path(), 0777);
            EXPECT_EQ(::chown(name.c_str(), 1001, 1234), 0) << std::strerror(errno);
        }
        Mode(name, mode);
        ASSERT_EQ(::fstat(held, &old), 0);
        const auto saved = [&] {
            EXPECT_NO_THROW(save());
            return !::testing::Test::HasFailure();
        };
        const TUserRun run = how == "StickyFolderAsRootWithoutOwnerRights"
                                 ? AsRootWithoutOwnerRights(saved)
                                 : AsOrdinaryUser(saved, groups);
        if (run == TUserRun::CannotDrop)
            skip = "needs root to become user nobody here";
        else
            EXPECT_EQ(run, TUserRun::Done);
        Mode(dir.Path(), 0700);
    } else if (how == "ImmutableFolder") {
        skip = SetImmutable(dir.Path(), true);
        if (skip.empty()) {
            EXPECT_NO_THROW(save());
            EXPECT_EQ(SetImmutable(dir.Path(), false), "");
        }
    } else {
        EXPECT_NO_THROW(save());
    }
    ::close(held);
    if (!skip.empty())
        GTEST_SKIP() << skip;

    EXPECT_EQ(Slurp(name), after);
    if (how == "HardLink") {
        EXPECT_EQ(Slurp(other), after);
    }
    struct stat now {};
    ASSERT_EQ(::stat(name.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(now.st_gid, old.st_gid);
    EXPECT_EQ(now.st_mode & 07777, mode);
    EXPECT_EQ(watch.Replacements("qarnith2.INI"), 0);
    EXPECT_EQ(watch.InPlaceWrites("qarnith2.INI"), 1);
    const std::vector<std::string> names =
        how == "HardLink" ? std::vector<std::string>{"copy.INI", "qarnith2.INI"}
                          : std::vector<std::string>{"qarnith2.INI"};
    EXPECT_EQ(EntriesOf(dir.Path()), names);
}

INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileSavedInPlace,
    ::testing::Values(InPlaceCase{"HardLink"}, InPlaceCase{"SharedFolderAsUser"},
                      InPlaceCase{"StickyFolderAsUser"}, InPlaceCase{"GroupSharedAsUser"},
                      InPlaceCase{"StickyFolderAsRootWithoutOwnerRights"},
                      InPlaceCase{"ImmutableFolder"}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return std::string(info.param.what); });

// Only a regular file is saved: anything else put at the profile's name
// during the run is refused like any failed save and left as it is, and
// once it is gone the next save writes the profile again.
class IniFileNoFile : public ::testing::TestWithParam<const char*> {};

TEST_P(IniFileNoFile, IsNeverSavedOver) {
    const std::string kind = GetParam();
    TempDir dir;
    const std::string name = dir.File("p.INI");
    Spit(name, "[Settings]\nComPort=3\n");
    TIniFile ini(name);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    const std::string reason = MakeNoFile(kind, name);
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const std::vector<std::string> entries = EntriesOf(dir.Path());
    const std::string state = NodeState(name);
    const std::string device = NodeState(name + ".dev");
    const std::string loop = NodeState(name + ".loop");

    ExpectWriteError([&] { ini.WriteInteger("Settings", "ComPort", 4); });
    EXPECT_EQ(NodeState(name), state);
    EXPECT_EQ(NodeState(name + ".dev"), device);
    EXPECT_EQ(NodeState(name + ".loop"), loop);
    EXPECT_EQ(EntriesOf(dir.Path()), entries);

    for (const std::string& part : {name, name + ".dev", name + ".loop"})
        fs::remove_all(part);
    // The refused write was taken back; the next one reaches the file.
    EXPECT_EQ(ini.ReadInteger("Settings", "ComPort", 0), 3);
    ini.WriteBool("Log", "Show", true);
    EXPECT_EQ(Slurp(name), "[Settings]\nComPort=3\n[Log]\nShow=1\n");
}

INSTANTIATE_TEST_SUITE_P(IniFile, IniFileNoFile,
                         ::testing::Values("directory", "pipe", "socket", "device",
                                           "link to device", "link loop"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A profile replaced by a save keeps its group, mode, access list and
// extended attributes; a user saving a file of the user's own keeps its
// group where the user is in it.
class IniFileReplaced : public ::testing::TestWithParam<const char*> {};

TEST_P(IniFileReplaced, KeepsGroupModeAccessListAndAttributes) {
    const std::string who = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the profile to another owner and group";
    TempDir dir;
    const std::string name = dir.File("p.INI");
    Spit(name, "[Settings]\nComPort=3\n");
    const uid_t owner = who == "root" ? 1001 : 65534;
    ASSERT_EQ(::chown(name.c_str(), owner, 1234), 0) << std::strerror(errno);
    Mode(name, 0640);
    const std::string reason = GrantUser(name, 1002);
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const std::string tag = "kept";
    if (::setxattr(name.c_str(), "user.tag", tag.data(), tag.size(), 0) != 0)
        GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
    const TFileFacts before = FactsOf(name);
    ASSERT_EQ(before.attributes.count("system.posix_acl_access"), 1u);
    FolderWatch watch(dir.Path());
    ASSERT_TRUE(watch.Valid());
    const auto save = [&] {
        TIniFile ini(name);
        ini.WriteInteger("Settings", "ComPort", 4);
        return Slurp(name) == "[Settings]\nComPort=4\n";
    };
    if (who == "root") {
        EXPECT_TRUE(save());
    } else {
        Mode(dir.Path(), 0777);
        EXPECT_EQ(AsOrdinaryUser(save, {1234}), TUserRun::Done);
    }
    EXPECT_EQ(watch.Replacements("p.INI"), 1);
    EXPECT_EQ(FactsOf(name), before);
    EXPECT_EQ(EntriesOf(dir.Path()), std::vector<std::string>{"p.INI"});
}

INSTANTIATE_TEST_SUITE_P(IniFile, IniFileReplaced, ::testing::Values("root", "owner"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Killed by SIGKILL again and again while saving a large profile, the
// program leaves the profile old or new, whole, and no other file.
TEST(IniFile, AKillDuringSavesLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string name = dir.File("p.INI");
    std::string bulk = "[Bulk]\n";
    for (int i = 0; i < 200000; ++i)
        bulk += NumberedKey("Key", std::size_t(i)) + "=" + std::string(80, 'v') + "\n";
    const std::string three = "[Settings]\nComPort=3\n" + bulk;
    const std::string four = "[Settings]\nComPort=4\n" + bulk;
    Spit(name, three);
    TIniFile ini(name);
    int port = 3;
    const long saveUs = KillDuringSaves(
        [&] {
            port = 7 - port;
            ini.WriteInteger("Settings", "ComPort", port);
        },
        20);
    ASSERT_GT(saveUs, 0);
    std::cout << "one save of " << three.size() << " bytes took " << saveUs << " us\n";
    const std::string after = Slurp(name);
    EXPECT_TRUE(after == three || after == four) << after.size() << " bytes";
    // A kill between naming the new file and its rename leaves it at one
    // fixed name, which the next save takes away.
    for (const std::string& entry : EntriesOf(dir.Path()))
        EXPECT_TRUE(entry == "p.INI" || entry == ".p.INI.saved") << entry;
    TIniFile(name).WriteInteger("Settings", "ComPort", 5);
    EXPECT_EQ(EntriesOf(dir.Path()), std::vector<std::string>{"p.INI"});
}

// A section written twice by hand: its keys are found in either place, a key
// is changed where it stands, and a new key joins the first occurrence.
TEST(IniFile, ASectionThatOccursTwiceIsOneSection) {
    TempDir dir;
    const std::string name = dir.File("p.INI");
    Spit(name, "top=0\n[S]\na=1\n\n[T]\nb=9\n[S]\nb=2\na=5\n");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("S", "a", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "b", ""), "2");
    EXPECT_EQ(ini.ReadString("T", "b", ""), "9");
    EXPECT_EQ(ini.ReadString("", "top", "none"), "none"); // ahead of any header: no section
    TIniFileUpdate update(ini);
    ini.WriteString("S", "b", "3");
    ini.WriteString("S", "c", "4");
    ini.WriteString("S", "a", "6");
    update.Commit();
    EXPECT_EQ(Slurp(name), "top=0\n[S]\na=6\nc=4\n\n[T]\nb=9\n[S]\nb=3\na=5\n");
}
