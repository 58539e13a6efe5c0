#pragma once
#include "data/DataBase.h"

#include <QString>

// Builds a database file of the given schema version ("1.0.1", "1.30.1" or "1.40.1") with the
// program's own schema and upgrade steps, and fills it with a few taxpayers and documents.
void CreateTestDatabase(const QString& file, const QString& password, const QString& version);

// Number of rows of a table, read over a connection of its own.
[[nodiscard]] qint64 CountRows(const QString& file, const QString& password, const QString& table);

// Runs one statement that carries no values over a connection of its own (test set-up only).
void ExecuteOn(const QString& file, const QString& password, const QString& sql);
