#pragma once

// A user at the terminal: the window shown, one of its port names pointing at a pseudo-terminal,
// and the mouse and keyboard actions of the terminal tests. The test plays the far end of the line
// on pty's master side.

#include "mainwindow.h"
#include "portname.h"
#include "testaccess.h"
#include "testsupport.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSerialPort>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

// How the receive box shows a block: two upper-case hex digits and a blank per byte.
inline QString shownAsHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper()) + (bytes.isEmpty() ? "" : " ");
}

class TerminalSession {
public:
    explicit TerminalSession(const QString &portName = QStringLiteral("COM3"))
        : m_portName(portName)
    {
        redirectPortForTesting(m_portName, pty.slavePath());
        window.show();
        // The receive box wraps at the width the shown window gives it.
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the terminal window was not exposed");
    }
    ~TerminalSession() { redirectPortForTesting(m_portName, QString()); }
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    // Declared before the window, so the window (and its port) goes first and the line outlives it.
    PtyPair pty;
    MainWindow window;
    MainWindowTestAccess access{window};
    Ui::MainWindow *const ui = access.ui();

    QString portName() const { return m_portName; }

    // Choosing from a closed combo box by typing, the way a keyboard user does.
    static void choose(QComboBox *box, const QString &text)
    {
        box->setFocus();
        QTest::keyClicks(box, text);
    }
    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Right-clicks the receive box; returns the menu that opens.
    static QMenu *openReceiveMenu(Ui::MainWindow *ui)
    {
        QWidget *view = ui->textBrowser->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, view->rect().center(),
                                view->mapToGlobal(view->rect().center()));
        QApplication::sendEvent(view, &event);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
    static QAction *menuEntry(QMenu *menu, const QString &text)
    {
        for (QAction *action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
    // Picks `entry` from the receive box's menu and, in the file dialog it opens, chooses `fileName`.
    // False when the entry is missing or greyed.
    static bool chooseFromReceiveMenu(Ui::MainWindow *ui, const QString &entry, const QString &fileName = QString())
    {
        QMenu *menu = openReceiveMenu(ui);
        QAction *action = menu ? menuEntry(menu, entry) : nullptr;
        if (!action || !action->isEnabled()) {
            if (menu)
                menu->close();
            return false;
        }
        QTimer answer;
        bool typed = fileName.isEmpty();
        int settled = 0;
        QObject::connect(&answer, &QTimer::timeout, [&fileName, &typed, &settled] {
            // The file is chosen in the dialog, and once the dialog has kept it for two looks (it may
            // still be filling in its own suggestion), accepted as its save button does. Where the
            // dialog puts the focus, and whether a completion list opens over it, differs from one Qt
            // release to the next.
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || typed)
                return;
            if (dialog->selectedFiles().value(0) != QFileInfo(fileName).absoluteFilePath()) {
                settled = 0;
                dialog->selectFile(fileName);
            } else if (++settled == 2) {
                typed = true;
                static_cast<QDialog *>(dialog)->accept();
            }
        });
        answer.start(10);
        // Triggered as a click on it does, then the menu closed: how a click reaches an entry of a
        // menu on a display without a window manager differs from one Qt release to the next.
        action->trigger();
        menu->close();
        // The dialog opens from the event loop, and what was chosen in it is done when it has closed.
        QDeadlineTimer deadline(10000);
        while (!(typed && !QApplication::activeModalWidget()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return typed && !QApplication::activeModalWidget();
    }

    void pickPort(const QString &name) { choose(ui->comboBox_5, name); }
    void pickRate(const QString &rate) { choose(ui->comboBox_6, rate); }
    void clickOpenClose() { click(ui->pushButton_10); }
    void clickSend() { click(ui->pushButton_17); }
    void clickAutoSend() { click(ui->checkBox); }

    // Picks this session's port and opens it; true when the window went to the open state.
    bool open()
    {
        pickPort(m_portName);
        clickOpenClose();
        return access.portOpen();
    }

    void typeSendText(const QString &text)
    {
        click(ui->pushButton_15);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(ui->textEdit_2, Qt::Key_Return);
            QTest::keyClicks(ui->textEdit_2, lines[i]);
        }
    }

    // The send box filled the way a user fills it with a lot of text: pasted.
    void pasteSendText(const QString &text)
    {
        QApplication::clipboard()->setText(text);
        click(ui->pushButton_15);
        ui->textEdit_2->setFocus();
        QTest::keyClick(ui->textEdit_2, Qt::Key_V, Qt::ControlModifier);
    }

    // Replaces a line edit's text by typing, as a user does: select all, delete, type.
    static void typeInto(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    void typePeriod(const QString &ms) { typeInto(ui->lineEdit_14, ms); }

    // The far end sends `bytes`; returns once the window has taken them all in and, unless told
    // otherwise, judged them as a reception once the line fell quiet (Judged) and shown them
    // (AndShown). CountedOnly returns as soon as they are counted: the next delivery joins the
    // same reception.
    enum Shown { AndShown, Judged, CountedOnly };
    bool deliver(const QByteArray &bytes, Shown shown = AndShown, int timeoutMs = 5000)
    {
        const qint64 target = access.receivedBytes() + bytes.size();
        if (!pty.write(bytes))
            return false;
        QDeadlineTimer deadline(timeoutMs);
        const auto done = [&] {
            return access.receivedBytes() == target &&
                   (shown == CountedOnly ||
                    (!access.receptionUnderWay() && (shown == Judged || access.displayCurrent())));
        };
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    // Puts `bytes` into the port's buffer through the real line with the port's notifications held
    // back, as a UART driver that buffered them while the window was busy hands them over: the next
    // notification reads them all at once. True when they are all there.
    bool bufferInPort(const QByteArray &bytes, int timeoutMs = 20000)
    {
        QSerialPort *port = access.port();
        port->blockSignals(true);
        int written = 0;
        QDeadlineTimer deadline(timeoutMs);
        while (port->bytesAvailable() < bytes.size() && !deadline.hasExpired()) {
            if (written < bytes.size()) {
                const ssize_t n = ::write(pty.masterFd(), bytes.constData() + written, size_t(bytes.size() - written));
                if (n > 0)
                    written += int(n);
            }
            port->waitForReadyRead(10);
        }
        port->blockSignals(false);
        return port->bytesAvailable() == bytes.size();
    }

    // Waits for the next screen update of what was received.
    bool waitForDisplay(int timeoutMs = 1000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!access.displayCurrent() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return access.displayCurrent();
    }

    // The receive box as the user reads it: paragraph breaks the box inserts for itself are not text.
    QString receivedText() const { return ui->textBrowser->toPlainText().remove(QLatin1Char('\n')); }

private:
    QString m_portName;
};
