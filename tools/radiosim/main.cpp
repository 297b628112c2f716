// talven-radiosim: a radio data module on a pseudo-terminal (or a serial device), so that every
// button of Talven's radio panel can be tried without hardware.

#include "announcement.h"
#include "radiomodule.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Prints the message to stderr and ends the process with status 2. std::exit does not destroy
// main's locals, so the Announcement's destructor never runs. Every call comes before announce(),
// so nothing is ever left announced.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "talven-radiosim: %s\n", qPrintable(message));
    std::exit(2);
}

// Reads the option as a decimal int, with both bounds inclusive. For example, --channel 300
// against 0..255 fails, and so does "abc", because toInt clears ok. The error names the option by
// its first name.
int numberOption(const QCommandLineParser &parser, const QCommandLineOption &option, int lowest, int highest)
{
    bool ok = false;
    const QString text = parser.value(option);
    const int value = text.toInt(&ok);
    if (!ok || value < lowest || value > highest)
        fail(QStringLiteral("--%1 takes a number from %2 to %3, not \"%4\"")
                 .arg(option.names().constFirst())
                 .arg(lowest)
                 .arg(highest)
                 .arg(text));
    return value;
}

// Looks up the exact text in choices and returns the code at the same index, so the two lists must
// run in parallel. For example, --baud 19200 is index 2, which gives 0x03. Text that is not an
// exact match, such as "019200", fails.
quint8 codeOption(const QCommandLineParser &parser, const QCommandLineOption &option, const QStringList &choices,
                  const QList<quint8> &codes)
{
    const int index = choices.indexOf(parser.value(option));
    if (index < 0)
        fail(QStringLiteral("--%1 takes one of %2")
                 .arg(option.names().constFirst(), choices.join(QStringLiteral(", "))));
    return codes.at(index);
}

// Upper-case hex with a space between bytes, as in "A6 6A", for the stderr log.
QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Accepts decimals, so "0.5" passes. The comparison below is inverted so that a NaN, which fails
// every comparison, also fails the test.
double percentOption(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    bool ok = false;
    const QString text = parser.value(option);
    const double value = text.toDouble(&ok);
    // Written so that "nan" fails too.
    if (!ok || !(value >= 0 && value <= 100))
        fail(QStringLiteral("--%1 takes a percentage from 0 to 100, such as 5 or 0.5, not \"%2\"")
                 .arg(option.names().constFirst(), text));
    return value;
}

// toUInt covers the whole 32-bit range. The digit test rejects any text that does not start with a
// digit, such as a sign or leading space. When the text is empty, ok is false, and the short
// circuit keeps at(0) from being reached.
quint32 seedOption(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    bool ok = false;
    const QString text = parser.value(option);
    const uint value = text.toUInt(&ok);
    if (!ok || !text.at(0).isDigit())
        fail(QStringLiteral("--%1 takes a number from 0 to 4294967295, not \"%2\"")
                 .arg(option.names().constFirst(), text));
    return value;
}

// The signals that end a run from a terminal or a script; the event loop ends instead, so that
// the announcement is taken back, and the signal is raised again once it is.
int signalPipe[2] = {-1, -1};
// Zero means no ending signal arrived. The handler writes it and main reads it once the event loop
// has returned.
volatile std::sig_atomic_t endingSignal = 0;

// Does only what a signal handler may do: it stores the number and writes one byte to the pipe.
// The pipe is non-blocking, so a full pipe makes the write fail instead of stalling the handler,
// and one byte already queued is enough to wake the loop.
void onEndingSignal(int signal)
{
    endingSignal = signal;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// When the pipe cannot be made, no handler is installed. The signals then keep their default
// action and end the process without the announcement being withdrawn.
void quitOnEndingSignals(QCoreApplication &app)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Parented to app, so it lives as long as the loop it wakes.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    // Status 0; main tells a signalled end apart by endingSignal, not by this status.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talven-radiosim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Answers Talven's radio commands like a radio data module, or with --echo sends back\n"
                       "whatever it receives, or with --stream reports on its own. Prints the device to open on\n"
                       "its first line of output, then logs each frame it answers to stderr.\n"
                       "\n"
                       "A pseudo-terminal takes bytes as fast as they are written; --pace, --piece and --every\n"
                       "make the output behave like a serial line behind a USB adapter. Full line rate at\n"
                       "19,200 baud in 1-byte pieces, as a low-latency adapter hands it over:\n"
                       "  talven-radiosim --baud 19200 --stream --pace --piece 1\n"
                       "The same behind an adapter with a 16 ms latency timer:\n"
                       "  talven-radiosim --baud 19200 --stream --pace --every 16"));
    parser.addHelpOption();
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Answer on this serial device instead of a new pseudo-terminal."),
                                    QStringLiteral("path"));
    const QCommandLineOption channel(QStringLiteral("channel"), QStringLiteral("Channel, 0-255 (default 20)."),
                                     QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption id(QStringLiteral("id"), QStringLiteral("Module ID, 0-65535 (default 1234)."),
                                QStringLiteral("n"), QStringLiteral("1234"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Serial rate: 4800, 9600 or 19200 (default 9600). The line starts "
                                                 "at this rate."),
                                  QStringLiteral("rate"), QStringLiteral("9600"));
    const QCommandLineOption power(QStringLiteral("power"),
                                   QStringLiteral("Transmit power in dBm: 0, 5, 7 or 10 "
                                                  "(default 10)."),
                                   QStringLiteral("dbm"), QStringLiteral("10"));
    const QCommandLineOption refuse(QStringLiteral("refuse"),
                                    QStringLiteral("Refuse every write: answer 55 instead of AA, change nothing."));
    const QCommandLineOption answer(QStringLiteral("answer"),
                                    QStringLiteral("Answer writes with this byte (two hex digits) instead of AA; "
                                                   "anything but AA refuses the write."),
                                    QStringLiteral("hex"));
    const QCommandLineOption split(QStringLiteral("split"),
                                   QStringLiteral("Send the parameter reply in two pieces, ms milliseconds apart."),
                                   QStringLiteral("ms"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Answer nothing at all."));
    const QCommandLineOption echo(QStringLiteral("echo"),
                                  QStringLiteral("Loop-back for link tests: send every byte back unchanged, in the "
                                                 "pieces it came in; answer no frame and log nothing."));
    const QCommandLineOption pace(QStringLiteral("pace"),
                                  QStringLiteral("Send at the line's real rate: ten bit times a byte at the current "
                                                 "serial rate (1,920 bytes a second at 19200)."));
    const QCommandLineOption piece(QStringLiteral("piece"),
                                   QStringLiteral("Hand bytes over in pieces of n bytes, each as soon as its last "
                                                  "byte is in (the rest when the line falls quiet, or at the "
                                                  "--every tick)."),
                                   QStringLiteral("n"));
    const QCommandLineOption every(QStringLiteral("every"),
                                   QStringLiteral("Hand over what has come in every ms milliseconds, as a USB "
                                                  "adapter's latency timer does (16 for an FTDI adapter's default)."),
                                   QStringLiteral("ms"));
    const QCommandLineOption stream(QStringLiteral("stream"),
                                    QStringLiteral("Report on its own: send 01 02 .. 09 10 11 12 13 14 over and "
                                                   "over as fast as the line goes (needs --pace), in 14-byte "
                                                   "pieces unless --piece or --every say otherwise; answer "
                                                   "nothing. What the other side leaves unread for a second is "
                                                   "dropped."));
    const QCommandLineOption loss(
        QStringLiteral("loss"),
        QStringLiteral("With --echo or --stream, a radio link that loses whole packets, each with this chance "
                       "in percent (0-100, decimals allowed, such as 0.5). With --echo what comes in forms one "
                       "packet until the line pauses for 3 byte times (64 bytes at most); with --stream each "
                       "14-byte report is a packet."),
        QStringLiteral("percent"));
    const QCommandLineOption corrupt(QStringLiteral("corrupt"),
                                     QStringLiteral("With --echo or --stream, change each byte that goes over the "
                                                    "radio link to another value with this chance in percent "
                                                    "(0-100, decimals allowed)."),
                                     QStringLiteral("percent"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Start --loss and --corrupt from this seed (0-4294967295), so "
                                                 "that a run can be repeated; without it every run differs."),
                                  QStringLiteral("n"));
    parser.addOptions({device, channel, id, baud, power, refuse, answer, split, silent, echo, pace, piece, every,
                       stream, loss, corrupt, seed});
    // Qt's process() handles --help and unknown options itself and exits.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst()));
    // These shape the answers, and a loop-back gives none: better said than silently ignored.
    for (const QCommandLineOption &mode : {echo, stream}) {
        // --echo is in both lists. For --echo --stream, the echo pass skips itself because the
        // names match, then the stream pass finds echo set and fails with "--stream answers no
        // frame; --echo does not go with it".
        if (!parser.isSet(mode))
            continue;
        for (const QCommandLineOption &answering : {refuse, answer, split, silent, echo}) {
            if (answering.names() != mode.names() && parser.isSet(answering))
                fail(QStringLiteral("--%1 answers no frame; --%2 does not go with it")
                         .arg(mode.names().constFirst(), answering.names().constFirst()));
        }
    }
    // Unpaced, a stream would only fill the other side's buffer as fast as it takes bytes.
    if (parser.isSet(stream) && !parser.isSet(pace))
        fail(QStringLiteral("--stream needs --pace"));
    // A module that answers frames has no radio link to lose them on.
    for (const QCommandLineOption &fault : {loss, corrupt}) {
        // Packet loss and corruption act only on the simulated radio link, which only echo and
        // stream output pass through.
        if (parser.isSet(fault) && !parser.isSet(echo) && !parser.isSet(stream))
            fail(QStringLiteral("--%1 needs --echo or --stream").arg(fault.names().constFirst()));
    }
    // A seed drives only the fault draws, so it is meaningless without a fault to draw for.
    if (parser.isSet(seed) && !parser.isSet(loss) && !parser.isSet(corrupt))
        fail(QStringLiteral("--seed needs --loss or --corrupt"));

    RadioModule::Parameters parameters;
    // Ranges match the field widths: 8 bits for the channel and 16 bits for the ID, so the casts
    // never truncate.
    parameters.channel = quint8(numberOption(parser, channel, 0, 255));
    parameters.id = quint16(numberOption(parser, id, 0, 65535));
    // Rate and power go into the parameters as codes, not as numbers. RadioModule turns the rate
    // code back into a line rate when it starts on the device.
    parameters.baudCode = codeOption(
        parser, baud, {QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200")}, {0x01, 0x02, 0x03});
    parameters.powerCode =
        codeOption(parser, power, {QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("7"), QStringLiteral("10")},
                   {0x00, 0x05, 0x07, 0x0A});

    RadioModule module;
    module.setParameters(parameters);
    if (parser.isSet(refuse))
        module.setWriteAnswer(RadioModule::Refused);
    // --answer is applied after --refuse, so when both are given the explicit byte wins.
    if (parser.isSet(answer)) {
        bool ok = false;
        const QString text = parser.value(answer);
        // Base 16, with the length capped at two characters. For example, "5" gives 0x05, while
        // "100" fails on its length even though toUInt would parse it.
        const uint byte = text.toUInt(&ok, 16);
        if (!ok || text.size() > 2)
            fail(QStringLiteral("--answer takes one byte in hex, such as 55, not \"%1\"").arg(text));
        module.setWriteAnswer(quint8(byte));
    }
    // The split is the delay between the first three bytes of the parameter reply and the rest.
    if (parser.isSet(split))
        module.setSplitDelay(numberOption(parser, split, 1, 60000));
    module.setSilent(parser.isSet(silent));
    module.setEcho(parser.isSet(echo));
    // Any of pace, piece or every makes RadioModule shape its output through a timer once it
    // starts on the device.
    LineShaper::Shape shape;
    shape.paced = parser.isSet(pace);
    if (parser.isSet(piece))
        shape.pieceSize = numberOption(parser, piece, 1, 65536);
    if (parser.isSet(every))
        shape.everyMs = numberOption(parser, every, 1, 60000);
    module.setLineShape(shape);
    module.setStream(parser.isSet(stream));
    AirLink::Faults faults;
    if (parser.isSet(loss))
        faults.lossPercent = percentOption(parser, loss);
    if (parser.isSet(corrupt))
        faults.corruptPercent = percentOption(parser, corrupt);
    // Without --seed the seed comes from the system generator, so loss and corruption differ from
    // run to run.
    module.setLinkFaults(faults,
                         parser.isSet(seed) ? seedOption(parser, seed) : QRandomGenerator::system()->generate());

    // Installed before the device is opened. A signal that arrives before exec() leaves its byte
    // in the pipe, so the loop quits as soon as it starts.
    quitOnEndingSignals(app);
    // A given path is opened as a serial device; otherwise a fresh pseudo-terminal is made.
    const bool opened = parser.isSet(device) ? module.openDevice(parser.value(device)) : module.openPseudoTerminal();
    if (!opened)
        fail(module.errorString());

    // Talven lists the pseudo-terminal under a port name of its own; a device given by path is one
    // of the machine's, listed already. Without the announcement the path still works.
    Announcement announcement;
    // Only a pseudo-terminal is announced, and a failure is only a warning.
    if (!parser.isSet(device) && !announcement.announce(module.devicePath()))
        std::fprintf(stderr, "talven-radiosim: Talven will not list %s (%s)\n", qPrintable(module.devicePath()),
                     qPrintable(announcement.errorString()));

    // The path alone on the first line, so that a script can pick it up.
    std::printf("%s\n", qPrintable(module.devicePath()));
    // stdout is fully buffered when it is a pipe; flushing hands the path to a reading script at
    // once.
    std::fflush(stdout);

    // lineBaudRate is read after answerFrame has run. After a rate write, the log therefore shows
    // the new rate, even when the termios change is still deferred.
    QObject::connect(&module, &RadioModule::frameHandled, [&module](const QByteArray &frame, const QByteArray &reply) {
        const QString answerText = reply.isEmpty() ? QStringLiteral("(silent)") : hexText(reply);
        std::fprintf(stderr, "%s -> %s    line %d baud\n", qPrintable(hexText(frame)), qPrintable(answerText),
                     module.lineBaudRate());
    });
    // Status 1 marks a lost device, as against 0 for a signal or normal quit.
    QObject::connect(&module, &RadioModule::lineLost, &app, [] {
        std::fprintf(stderr, "talven-radiosim: the device went away\n");
        QCoreApplication::exit(1);
    });
    const int status = app.exec();
    // Withdrawn explicitly before the re-raise: the default action of the signal ends the process
    // without running the Announcement's destructor.
    announcement.withdraw();
    if (endingSignal != 0) {
        // The handler is reset to the default so that raise() ends the process by that same
        // signal, and the parent sees how it ended. The return below is reached only when no
        // signal came.
        std::signal(endingSignal, SIG_DFL);
        std::raise(endingSignal);
    }
    return status;
}
