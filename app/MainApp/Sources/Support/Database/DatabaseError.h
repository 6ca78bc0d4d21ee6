#pragma once

#include <string>

// A failure of the database layer: SQLite's result code and message, or a value that
// could not be decoded from a column.
struct DatabaseError {
    enum class Kind {
        open,            // the file could not be opened or created
        notADatabase,    // wrong key, missing key, or not a database file
        statement,       // preparing or stepping a statement failed
        busy,            // the database was locked (no busy timeout is set)
        constraint,      // a constraint or foreign key was violated
        decode,          // a column was NULL where a value is required, or held a bad value
        migration,       // a migration failed; `detail` names it
        unsupported,     // the file holds migrations this build does not know
    };
    Kind kind;
    int sqliteCode = 0;
    std::string detail;  // SQLite's message, the column or the migration; never meeting text

    std::string userMessage() const;
    // True when the condition passes by itself and says nothing about the file: a lock held
    // elsewhere, a full disk, a read-only medium, memory, an interrupt.
    bool isTransient() const;
    friend bool operator==(const DatabaseError&, const DatabaseError&) = default;
};
