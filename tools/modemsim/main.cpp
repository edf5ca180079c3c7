// The modem simulator as a program: prints the device to use as COMn and
// plays the modem until it is killed.
#include "ModemSimulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>

#include <unistd.h>

namespace {

// Set by OnSignal and polled by the loop at the end of main; volatile sig_atomic_t is the type a
// signal handler may write and the loop then see.
volatile std::sig_atomic_t quit = 0;

// Only sets the flag; the modem is stopped by main after its loop ends, not inside the handler.
void OnSignal(int) {
    quit = 1;
}

// The dialer sends its dial command as ATX4DT..., ATX3DP... (dial tone
// wait, then tone or pulse), so "ATX" is the prefix that catches every dial.
// The examples name the program as it was started, so they run as printed.
void Usage(std::ostream& out, const std::string& program) {
    // Written to stdout for --help, which exits with 0, and to stderr by BadArgument.
    out << "usage: " << program
        << " [--com N] [--no-echo] [--answer TEXT=WORD]... [--ring-every SECONDS]\n"
           "       [--split-answers MS] [--flash-ms MS] [--echo-after-answer] [--help]\n"
           "Plays a modem on a pseudo-terminal: echoes each command, answers OK unless a\n"
           "rule says otherwise, and prints the device and the variable that maps COMn to it.\n"
           "Bytes that arrive while it carries out a command are neither echoed nor taken in.\n"
           "  --com N                the n of QARNITH2_COMn in the printed line (2 unless given)\n"
           "  --no-echo              does not echo the commands\n"
           "  --answer TEXT=WORD     answers commands that start with TEXT with CR LF WORD CR LF;\n"
           "                         WORD is any response word, or 'silence' for no answer;\n"
           "                         the first rule that fits a command wins\n"
           "  --ring-every SECONDS   sends RING every SECONDS seconds\n"
           "  --split-answers MS     sends every answer one byte at a time, MS milliseconds apart\n"
           "  --flash-ms MS          a hook flash (ATX3D!) takes MS milliseconds before its OK\n"
           "                         (500 unless given)\n"
           "  --echo-after-answer    echoes bytes that arrive while a command is carried out\n"
           "                         after its answer, as a careless modem does: the flash's\n"
           "                         second CR then follows its OK, and the dialer waits out\n"
           "                         the command's time-out\n"
           "  --help                 prints this text and exits\n"
           "examples:\n"
        << "  " << program << " --com 2 --answer ATX=BUSY\n"
        << "      every dial (ATX4DT..., ATX3DP...) finds the line busy\n"
        << "  " << program << " --answer \"ATX=NO CARRIER\"\n"
        << "      every dial ends with NO CARRIER\n"
        << "  " << program << " --answer ATX=silence\n"
        << "      dials are never answered and end by time-out\n"
        << "  " << program << " --ring-every 30 --split-answers 5\n"
        << "      a call rings every 30 s, and every answer trickles in byte by byte\n"
        << "  " << program << " --echo-after-answer\n"
        << "      a hook flash (\"!\" in talk mode) stalls the dialer until its time-out\n";
}

// Names what was wrong before the usage, which alone does not say which
// argument it was.
int BadArgument(const std::string& program, const std::string& why) {
    // Returns 2 so that callers can return it straight from main; a pseudo-terminal that cannot be
    // opened exits with 1 instead.
    std::cerr << "modemsim: " << why << "\n";
    Usage(std::cerr, program);
    return 2;
}

// Reached only when one of these options is the last argument, so hasValue was false; the error
// then names the missing value rather than an unknown option.
bool TakesValue(const std::string& arg) {
    return arg == "--com" || arg == "--ring-every" || arg == "--flash-ms" ||
           arg == "--split-answers" || arg == "--answer";
}

} // namespace

int main(int argc, char** argv) {
    modemsim::ModemSimulator sim;
    int com = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Guards each argv[++i]: "--com" as the last argument skips its branch and falls through
        // to TakesValue.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            Usage(std::cout, argv[0]);
            return 0;
        } else if (arg == "--com" && hasValue) {
            // atoi yields 0 for text that is not a number, so "--com x" becomes COM0, which the
            // range check below accepts.
            com = std::atoi(argv[++i]);
        } else if (arg == "--no-echo") {
            sim.SetEcho(false);
        } else if (arg == "--ring-every" && hasValue) {
            // Seconds become milliseconds; 0, or a value that is not a number, leaves the timer
            // off.
            sim.SetRingEvery(std::atoi(argv[++i]) * 1000);
        } else if (arg == "--flash-ms" && hasValue) {
            sim.SetFlashMs(std::atoi(argv[++i]));
        } else if (arg == "--echo-after-answer") {
            sim.SetEchoAfterAnswer(true);
        } else if (arg == "--split-answers" && hasValue) {
            sim.SetSplitAnswers(std::atoi(argv[++i]));
        } else if (arg == "--answer" && hasValue) {
            const std::string rule = argv[++i];
            // The last '=' splits the rule, so TEXT may hold '=' but WORD may not: "AT&F=0=ERROR"
            // gives TEXT "AT&F=0" and WORD "ERROR". An empty TEXT (eq == 0) is refused, while an
            // empty WORD ("ATX=") passes.
            const auto eq = rule.rfind('=');
            if (eq == std::string::npos || eq == 0)
                return BadArgument(argv[0], "--answer wants TEXT=WORD, not '" + rule + "'");
            const std::string word = rule.substr(eq + 1);
            // Uses the default prefix match, and rules keep the order of the arguments, so the
            // first --answer that fits a command wins.
            sim.SetRule(rule.substr(0, eq),
                        word == "silence" ? modemsim::Silence() : modemsim::Word(word));
        } else if (TakesValue(arg)) {
            return BadArgument(argv[0], arg + " needs a value");
        } else {
            return BadArgument(argv[0], "unknown option '" + arg + "'");
        }
    }
    // Checked after the loop, so only the last --com counts; atoi can also give negative numbers
    // here.
    if (com < 0 || com > 255)
        return BadArgument(argv[0], "--com must be 0 to 255, not " + std::to_string(com));
    // Handlers are installed before Start, so from then on Ctrl-C or a kill ends the loop and
    // reaches Stop.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Runs on the modem's thread. Bytes outside printable ASCII are shown as two hex digits, for
    // example ESC as <1B>. Because c is unsigned char, high bytes print as <FF> and not as a
    // negative number. std::endl flushes, so each line shows at once even when stdout is a pipe.
    sim.SetCommandLog([](const std::string& command) {
        std::string shown;
        for (const unsigned char c : command) {
            if (c < 0x20 || c > 0x7E) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "<%02X>", c);
                shown += hex;
            } else {
                shown += static_cast<char>(c);
            }
        }
        std::cout << "> " << shown << std::endl;
    });
    if (!sim.Start()) {
        std::cerr << "modemsim: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    // The first line is the bare device and the second the variable assignment, for example
    // QARNITH2_COM2=<device>.
    std::cout << sim.SlavePath() << "\n"
              << "QARNITH2_COM" << com << "=" << sim.SlavePath() << std::endl;
    // Sleeping in short steps keeps the loop's reaction time to a signal within about 100 ms.
    while (!quit)
        usleep(100000); // the signal may land on the modem's thread
    // Done here explicitly so the pseudo-terminal is closed before main returns; the destructor
    // would do it too.
    sim.Stop();
    return 0;
}
