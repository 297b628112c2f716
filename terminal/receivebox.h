#pragma once

#include <QElapsedTimer>
#include <QLatin1String>
#include <QString>
#include <QTextBrowser>

class QTimer;

// The receive box: received text is gathered and put on screen at most every updateSpacing ms, in
// short paragraphs so that an append lays out only the last one, and the oldest text leaves once
// the history is full. Copying gives the text as one stream, as the box shows it.
class ReceiveBox : public QTextBrowser {
    Q_OBJECT
public:
    explicit ReceiveBox(QWidget *parent = nullptr);

    // Characters the box keeps at least; past this the oldest text leaves it.
    static constexpr int defaultHistory = 10000000;
    void setHistoryLimit(int characters) { historyLimit = characters; }
    void setUpdateSpacing(int ms) { spacing = ms; }

    // Text for the next update, and the update made due: pend() what a block shows, then call
    // requestUpdate() once. requestUpdate() alone brings an update for what else it shows (updating()).
    void pend(QLatin1String text) { pending += text; }
    void requestUpdate();
    // Everything pending goes on screen now.
    void showPending();
    bool updateDue() const;
    // Empties the box, text pending included, and hands the history's memory back.
    void clearReceived();
    // What the box holds, as one stream: its paragraphs are a matter of layout, not of the data.
    QString receivedText() const;

signals:
    // Each update, before its text goes in: whatever is shown beside the box goes with it.
    void updating();

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    void append(const QString &text);
    void trimHistory();

    QString pending;
    bool wanted = false;
    QTimer *timer;
    int spacing = 40;
    QElapsedTimer clock;
    qint64 lastShownAt = 0;
    qint64 pendingSince = 0;
    int historyLimit = defaultHistory;
    // Characters on a full line, as last seen.
    int lineChars = 0;
};
