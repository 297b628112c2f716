#pragma once

#include <QString>

// Tells Talven, run by the same user, where the simulator is: a file named after the process in
// talven-radiosim/ under the user's runtime directory, holding the pseudo-terminal's path. The
// file stays locked (flock) as long as the process lives, so that one left behind by a killed
// simulator is known for what it is; Talven lists only pseudo-terminals announced this way.
class Announcement {
public:
    Announcement() = default;
    ~Announcement();
    Announcement(const Announcement &) = delete;
    Announcement &operator=(const Announcement &) = delete;

    // False, with errorString() saying why, when there is nowhere to announce it.
    bool announce(const QString &devicePath);
    // Takes the announcement back; the destructor does too.
    void withdraw();

    QString filePath() const { return m_filePath; }
    QString errorString() const { return m_error; }

    // The directory the announcements go in; the same rule as Talven's port list.
    static QString directory();

private:
    int m_fd = -1;
    QString m_filePath;
    QString m_error;
};
