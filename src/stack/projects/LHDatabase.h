#pragma once

#include "foundation/LHTaskRunner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The stack's MySQL server as the rest of the program needs it: the root password kept in the
// secret store, SQL run as root through the stack's own client over the server's socket, database
// names, and databases with a user of their own. Every operation is synchronous on the caller's
// thread; no state is kept in memory.
class LHDatabase {
public:
    LHDatabase() = delete;

    // The stored root password; nullopt when none is stored or the store cannot be reached.
    static std::optional<QString> storedPassword();
    // Replaces the stored root password; an empty or absent one only deletes it. Quiet on failure.
    static void storePassword(const std::optional<QString>& password);

    // The client option file that carries `password` (absent counts as empty).
    static QString clientOptionFileForPassword(const std::optional<QString>& password);

    // Runs `sql` as MySQL's root user with `password` (none or empty: without one).
    static LHTaskResult runSQL(const QString& sql, const std::optional<QString>& password);

    // Whether the server's socket exists as a socket (no connection is made).
    static bool isReachable();
    static bool needsPassword();
    static bool passwordWorks(const std::optional<QString>& password);
    // nullopt when root needs no password; otherwise the stored one (which may be absent or wrong).
    static std::optional<QString> workingPassword();

    // Gives every root account the new password; null on success, else a text for the user.
    static QString setRootPassword(const QString& password);

    // Null when `name` is a valid database or user name, else a text for the user.
    static QString validationErrorForDatabaseName(const QString& name);
    static bool databaseExists(const QString& name);
    // Creates the database and, with a user name, a user of its own; null on success, else a text.
    static QString createDatabase(const QString& name, const QString& user, const std::optional<QString>& userPassword);

    // The SQL text of a single-quoted string literal holding `text` (escaped, without the quotes).
    static QString sqlStringContent(const QString& text);

    // Tests: runs the client in place of the real runner. `input` is the SQL on standard input,
    // nullopt when the SQL travels in the arguments. An empty function restores the real runner.
    using ClientRunner = std::function<LHTaskResult(const QString& program, const QStringList& arguments,
                                                    const std::optional<QByteArray>& input)>;
    static void setClientRunnerForTesting(ClientRunner runner);

private:
    static LHTaskResult runClient(const QString& sql, const std::optional<QString>& password, bool sqlOnInput);
};
