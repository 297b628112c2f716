#include "mainwindow.h"
#include "ui_mainwindow.h"
#include "receivebox.h"

#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QtGlobal>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QRegExp>
#include <QRegExpValidator>
#else
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#endif

#include <initializer_list>

namespace {

// The form names three Windows faces by style: 黑体 (Hei, a sans), 宋体 or SimSun (Song, a serif; the
// captions' rich text and the banner) and 楷体 (Kai, brush script; the send box). Without them
// fontconfig falls back to one and the same face for all three. These substitutes apply only where
// the named face is missing, so a machine that has the Windows faces keeps them. The Song face is
// chosen for its metrics as much as its style: its lines are one em high, so the 10 pt captions of
// the radio panel stay inside their 16-pixel labels, which the CJK sans and serif faces overflow; it
// has no bold of its own and gets a synthetic one.
void useStyleFaces()
{
    static const bool done = [] {
        QFont::insertSubstitution(QStringLiteral("黑体"), QStringLiteral("Noto Sans CJK SC"));
        QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN"));
        QFont::insertSubstitution(QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"));
        QFont::insertSubstitution(QStringLiteral("楷体"), QStringLiteral("AR PL UKai CN"));
        return true;
    }();
    Q_UNUSED(done)
}

// A field that takes exactly the digits `pattern` spells out. Qt 6 has no QRegExp; its
// QRegularExpressionValidator matches the whole input and lets a prefix stand as intermediate, as
// QRegExpValidator does, so both builds accept and refuse the same input.
QValidator *digitsValidator(const char *pattern, QObject *parent)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return new QRegExpValidator(QRegExp(QString::fromLatin1(pattern)), parent);
#else
    return new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), parent);
#endif
}

// The form's rich text was written for Qt 5, which weighs fonts in eighths of CSS's scale and reads
// font-weight 600 as Bold; Qt 6 reads it as DemiBold, which the caption faces have no face for and
// make no bold of. Under Qt 6 the captions ask for Bold, so that they look as the form means them.
void keepCaptionsBold(QWidget *window)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QLatin1String demiBold("font-weight:600;"), bold("font-weight:700;");
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text().contains(demiBold))
            label->setText(label->text().replace(demiBold, bold));
    }
#else
    Q_UNUSED(window)
#endif
}

} // namespace

void MainWindow::prepareApplication()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 does not scale by itself: on a 2x screen the fixed 600 x 585 window would come out at half
    // its size. Qt 6 always scales, and has dropped these attributes.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , myCom(nullptr)
    , portOpen(false)
    , hexPos(0)
    , byteNo(0)
    , replyChannel(0)
    , replyId(0)
    , tokenLen(0)
    , textPos(0)
    , sentBytes(0)
    , receivedBytes(0)
    , sendCount(0)
    , matchCount(0)
    , readParamPending(false)
    , channelWritePending(false)
    , idWritePending(false)
    , baudWritePending(false)
    , powerWritePending(false)
    , autoSendTimer(nullptr)
    , countersPending(false)
    , matchTextStale(true)
    , autoSendWaiting(false)
    , receptionFirstAt(0)
    , receptionLastAt(0)
    , receptionArmedAt(0)
    , receptionQuiet(0)
    , receptionTimer(nullptr)
    , receptionLimit(0)
{
    // Before setupUi, so that every widget is built and measured with these faces.
    useStyleFaces();
    ui->setupUi(this);
    keepCaptionsBold(this);
    setWindowTitle(tr("MerivoxV1.1"));
    setWindowIcon(QIcon(":/talven.ico"));
    setUpStartState();
    setUpValidators();
    setUpTextBoxes();
    setUpTimers();
    setUpRecord();
}

// Everything that needs an open port is locked until one is open; the outcome and read-back fields
// stay disabled for good, as read-only displays.
void MainWindow::setUpStartState()
{
    for (QWidget *w :
         std::initializer_list<QWidget *>{ui->pushButton_18, ui->pushButton_19, ui->pushButton_20, ui->pushButton_21,
                                          ui->pushButton_22, ui->pushButton_23, ui->pushButton_17})
        w->setEnabled(false);
    ui->pushButton_10->setStyleSheet("background: pink");
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->lineEdit_14, ui->lineEdit_15, ui->lineEdit_16, ui->lineEdit_17, ui->lineEdit_18, ui->lineEdit_19,
             ui->lineEdit_20, ui->lineEdit_21, ui->lineEdit_22, ui->lineEdit_23, ui->lineEdit_24, ui->lineEdit_25,
             ui->lineEdit_26, ui->lineEdit_27, ui->checkBox, ui->comboBox_7, ui->comboBox_8})
        w->setEnabled(false);

    // The counters change many times a second through a link test. Digits, signs and "%" need no
    // OpenType shaping; without it Qt measures and draws them straight from the font's advances. The
    // style sheets still set the face and size over this.
    for (QLabel *figure : {ui->label_22, ui->label_46, ui->label_26, ui->label_32, ui->label_45}) {
        QFont unshaped;
        unshaped.setStyleStrategy(QFont::PreferNoShaping);
        figure->setFont(unshaped);
    }

    ui->comboBox_6->setCurrentIndex(1);
    ui->comboBox_7->setCurrentIndex(1);
    ui->comboBox_8->setCurrentIndex(3);
    // Say which device each COM name opens on this machine.
    followPortDevices();
}

// Channel (three digits), module ID (four) and auto-send period in milliseconds (six).
void MainWindow::setUpValidators()
{
    ui->lineEdit_15->setValidator(digitsValidator("[0-9][0-9][0-9]", this));
    ui->lineEdit_19->setValidator(digitsValidator("[0-9][0-9][0-9][0-9]", this));
    ui->lineEdit_14->setValidator(digitsValidator("[0-9][0-9][0-9][0-9][0-9][0-9]", this));
}

void MainWindow::setUpTextBoxes()
{
    ui->textBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(ui->textBrowser, &ReceiveBox::updating, this, &MainWindow::showReceiveCounters);
    connect(ui->textEdit_2, &QTextEdit::textChanged, this, [this] { matchTextStale = true; });

    ui->textEdit_2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Looking for a word boundary costs the square of a run's length: a pasted hex dump without
    // blanks would freeze the window for seconds. Hex text reads fine broken anywhere.
    ui->textEdit_2->setWordWrapMode(QTextOption::WrapAnywhere);
}

void MainWindow::setUpTimers()
{
    autoSendTimer = new QTimer(this);
    connect(autoSendTimer, SIGNAL(timeout()), this, SLOT(timeFunction()));

    displayClock.start();
    // Started by the first block of a reception; it ends the reception once the line is quiet.
    receptionTimer = new QTimer(this);
    receptionTimer->setSingleShot(true);
    connect(receptionTimer, &QTimer::timeout, this, &MainWindow::endReceptionWhenQuiet);

    auto *statsTimer = new QTimer(this);
    connect(statsTimer, SIGNAL(timeout()), this, SLOT(timeFunction1()));
    statsTimer->start(1000);
}

MainWindow::~MainWindow()
{
    // The record's last rows reach the disk before the process ends.
    stopRecord(true);
    // The history goes in one edit before the widgets do, so that closing after a long run is quick
    // and no pending update outlives the window's parts.
    receptionTimer->stop();
    ui->textBrowser->clear();
    delete ui;
    // The port object has no parent; release the device with the window rather than at process end.
    if (myCom) {
        myCom->disconnect(this);
        delete myCom;
    }
}
